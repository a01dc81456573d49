#include "BrandMark.h"
#include "Panel.h"

#include <limits>

namespace
{
/** The text's glyphs laid out as one line at the origin, as one outline. */
juce::Path outlineOf (const juce::String& text, const juce::Font& font)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);

    juce::Path outline;
    glyphs.createPath (outline);
    return outline;
}

/** "BUS PROCESSOR" spaced out to the brand mark's ink and centred under it. */
void drawTagline (juce::Graphics& g, juce::Rectangle<int> markArea)
{
    // The mark's ink, not its 2048 x 426 frame: the outline's bounds in artwork units, mapped
    // the way drawSenvarLogo maps them.
    const auto transform = brandMarkTransform (markArea);
    auto left = std::numeric_limits<float>::max();
    auto right = std::numeric_limits<float>::lowest();

    for (auto x : { 14.41f, 2030.60f })
    {
        for (auto y : { 9.44f, 419.48f })
        {
            auto px = x, py = y;
            transform.transformPoint (px, py);
            left = juce::jmin (left, px);
            right = juce::jmax (right, px);
        }
    }

    const auto width = right - left;
    const juce::String text ("BUS PROCESSOR");
    auto font = bodyFont (9.0f);

    // Extra kerning is a multiple of the height added after every character: each round spreads
    // the missing width over the twelve gaps; the second takes up what the first leaves over.
    for (int round = 0; round < 2; ++round)
    {
        const auto inkWidth = outlineOf (text, font).getBounds().getWidth();
        font.setExtraKerningFactor (font.getExtraKerningFactor() + (width - inkWidth) / ((float) (text.length() - 1) * font.getHeight()));
    }

    const auto outline = outlineOf (text, font);
    const auto ink = outline.getBounds();
    g.fillPath (outline, juce::AffineTransform::translation (left + width * 0.5f - ink.getCentreX(), 72.0f - ink.getY()));
}

/** The product title with its glyph box's top right corner at (962, 36). */
void drawTitle (juce::Graphics& g)
{
    juce::GlyphArrangement title;
    title.addLineOfText (bodyFont (42.0f, true), "TORVEL QUENIX LITE", 0.0f, 0.0f);

    const auto box = title.getBoundingBox (0, -1, false);
    title.draw (g, juce::AffineTransform::translation (962.0f - box.getRight(), 36.0f - box.getY()));
}

/** Everything behind the controls. The same on every page, in every language and in every state,
    so it takes nothing from the panel. */
void paintBackdrop (juce::Graphics& g)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff252a2d), 0.0f, 0.0f,
                                             juce::Colour (0xff141719), 1000.0f, 650.0f, false));
    g.fillAll();

    juce::Path shade;
    shade.startNewSubPath (520.0f, 0.0f);
    shade.lineTo (460.0f, 110.0f);
    shade.lineTo (1000.0f, 110.0f);
    shade.lineTo (1000.0f, 0.0f);
    shade.closeSubPath();
    g.setColour (juce::Colour (0xff0c1013).withAlpha (0.48f));
    g.fillPath (shade);

    const juce::Rectangle<int> markArea (37, 35, 140, 30);
    drawSenvarLogo (g, markArea);

    g.setColour (palette::paper);
    drawTagline (g, markArea);
    drawTitle (g);

    // Rows 109 and 110: the header band's lower edge. As floats: under the window's 0.75 scale an
    // integer rectangle is rounded outwards to whole pixels, 3 instead of 1.5.
    g.setColour (palette::cyan);
    g.fillRect (juce::Rectangle<float> (0.0f, 109.0f, 1000.0f, 2.0f));

    g.setColour (juce::Colour (0xff656b6f));
    g.drawHorizontalLine (557, 0.0f, 1000.0f);

    g.setColour (palette::paper);
    g.setFont (bodyFont (13.0f));
    g.drawText ("S E N V A R  P L U G I N S", juce::Rectangle<int> (37, 584, 400, 32), juce::Justification::centredLeft, true);
}
} // namespace

void Panel::paint (juce::Graphics& g)
{
    paintBackdrop (g);
}

void Panel::paintOverChildren (juce::Graphics& g)
{
    // A folder path longer than its field shows its end; a mark in the left margin says that it
    // goes on before the first character shown.
    if (! folderEditor.isVisible())
        return;

    const auto bounds = folderEditor.getBounds().toFloat();
    const auto firstShown = folderEditor.getTextIndexAt (folderEditor.getLeftIndent() + 1, folderEditor.getHeight() / 2);

    if (firstShown <= 0)
        return;

    const juce::Rectangle<float> margin (bounds.getX() + 2.0f, bounds.getY() + 2.0f, (float) folderEditor.getLeftIndent() - 2.0f, bounds.getHeight() - 4.0f);
    g.setColour (folderEditor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRect (margin);
    g.setColour (palette::paper);
    g.setFont (bodyFont (14.0f));
    g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6")), margin.withTrimmedLeft (1.0f), juce::Justification::centredLeft, false);
}
