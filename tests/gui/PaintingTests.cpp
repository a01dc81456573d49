#include "GuiTest.h"
#include "PanelProbe.h"

#include <functional>

namespace
{
using PaintingTest = GuiTest;

/** The panel's own painting of area at the given scale, without its controls. */
juce::Image backdrop (Panel& p, juce::Rectangle<int> area = { 0, 0, 1000, 650 }, float scale = 1.0f)
{
    for (auto* child : p.getChildren())
        child->setVisible (false);

    return p.createComponentSnapshot (area, true, scale);
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

/** The bounds, in panel units, of the pixels that count as ink in an image rendered from area at
    scale; a pixel counts when more than about half of it is covered. */
juce::Rectangle<float> inkBounds (const juce::Image& image, juce::Rectangle<int> area, float scale,
                                  const std::function<bool (juce::Colour)>& isInk)
{
    int left = image.getWidth(), right = -1, top = image.getHeight(), bottom = -1;

    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            if (isInk (image.getPixelAt (x, y)))
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
        }
    }

    if (right < 0)
        return {};

    return { (float) area.getX() + (float) left / scale, (float) area.getY() + (float) top / scale,
             (float) (right + 1 - left) / scale, (float) (bottom + 1 - top) / scale };
}

// Light text over the dark backdrop: half way from the background to paper in red. The brand
// mark's cyans have no red at all.
bool isPaper (juce::Colour c)
{
    return c.getRed() > 0x84;
}

bool isMark (juce::Colour c)
{
    return c.getGreen() > 0x6c && c.getRed() < 0x20;
}

//==============================================================================
TEST_F (PaintingTest, BackdropIsTheSameOnEveryPageInEveryLanguageAndState)
{
    struct State
    {
        int page;
        bool busy;
        int status;
    };

    const State states[] = { { Page::licence, false, 0 }, { Page::folder, false, 0 }, { Page::installing, true, 0 }, { Page::result, false, 0 }, { Page::result, false, 3 } };
    juce::Image reference;

    for (const auto update : { false, true })
    {
        for (const auto language : { Language::english, Language::polish, Language::french })
        {
            for (const auto& state : states)
            {
                Panel p (language, update);
                PanelProbe probe (p);
                probe.acceptToggle.setToggleState (true, juce::dontSendNotification);
                probe.enter (state.page, state.busy, state.status);
                const auto image = backdrop (p);

                if (! reference.isValid())
                    reference = image;

                EXPECT_TRUE (samePixels (image, reference)) << "language " << (int) language << ", page " << state.page
                                                            << ", status " << state.status << ", update " << update;
            }
        }
    }
}

// The header band: a linear gradient from the top left corner to the bottom right one, darkened
// to the right of the slanted edge from (520, 0) to (460, 110).
TEST_F (PaintingTest, GradientAndHeaderShade)
{
    Panel p (Language::english, false);
    const auto image = backdrop (p);

    const auto gradient = [] (float x, float y)
    {
        const auto t = (x * 1000.0f + y * 650.0f) / (1000.0f * 1000.0f + 650.0f * 650.0f);
        return juce::Colour (0xff252a2d).interpolatedWith (juce::Colour (0xff141719), t);
    };

    const std::tuple<int, int, bool> points[] = {
        { 300, 50, false }, { 455, 100, false }, { 500, 20, false }, // left of the edge
        { 470, 100, true },
        { 540, 20, true },
        { 990, 5, true },
        { 700, 100, true }, // right of it
        { 500, 300, false },
        { 20, 630, false },
        { 990, 640, false }, // the body
    };

    for (const auto& [x, y, shaded] : points)
    {
        auto expected = gradient ((float) x + 0.5f, (float) y + 0.5f);

        if (shaded)
            expected = expected.overlaidWith (juce::Colour (0xff0c1013).withAlpha (0.48f));

        const auto actual = image.getPixelAt (x, y);
        EXPECT_NEAR (actual.getRed(), expected.getRed(), 3) << x << ", " << y;
        EXPECT_NEAR (actual.getGreen(), expected.getGreen(), 3) << x << ", " << y;
        EXPECT_NEAR (actual.getBlue(), expected.getBlue(), 3) << x << ", " << y;
    }
}

TEST_F (PaintingTest, AccentRuleAndFooterDividerSpanTheWidth)
{
    Panel p (Language::english, false);
    const auto image = backdrop (p);

    const std::pair<int, juce::uint32> rows[] = { { 109, 0xff00d7ed }, { 110, 0xff00d7ed }, { 557, 0xff656b6f } };

    for (const auto& [y, colour] : rows)
        for (int x = 0; x < 1000; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getARGB(), colour) << x << ", " << y;

    for (const auto y : { 108, 111, 556, 558 })
        for (const auto x : { 0, 480, 999 })
            EXPECT_NE (image.getPixelAt (x, y).getARGB(), 0xff00d7edu) << x << ", " << y;
}

// The window shows the panel at 0.75, where the rule's two rows, 109 and 110, cover pixel rows
// 81.75 to 83.25: a quarter of row 81, all of 82 and a quarter of 83. An integer rectangle is
// rounded outwards there to all of three rows.
TEST_F (PaintingTest, AccentRuleIsOneAndAHalfPixelsUnderTheWindowScale)
{
    Panel p (Language::english, false);
    // 200 rows scale to a whole 150 pixels: 650 would give 487.5, which the snapshot rounds and
    // then stretches to.
    const auto image = backdrop (p, { 0, 0, 1000, 200 }, 0.75f);

    // How much of the pixel the cyan covers, from its green over the given background pixel's.
    const auto coverage = [&] (int x, int y, int backgroundY)
    {
        const auto background = (float) image.getPixelAt (x, backgroundY).getGreen();
        return ((float) image.getPixelAt (x, y).getGreen() - background) / ((float) palette::cyan.getGreen() - background);
    };

    for (const auto x : { 5, 200, 600, 745 })
    {
        EXPECT_EQ (image.getPixelAt (x, 82).getARGB(), palette::cyan.getARGB()) << x;
        EXPECT_NEAR (coverage (x, 81, 80), 0.25f, 0.06f) << x;
        EXPECT_NEAR (coverage (x, 83, 84), 0.25f, 0.06f) << x;
        EXPECT_NEAR (coverage (x, 80, 79), 0.0f, 0.03f) << x;
        EXPECT_NEAR (coverage (x, 84, 85), 0.0f, 0.03f) << x;
    }
}

// The glyph box (advance widths, ascent to descent), not the ink, sits at (962, 36): the ink lies a
// side bearing to the left of 962 and below 36.
TEST_F (PaintingTest, TitleGlyphBoxEndsAt962WithItsTopAt36)
{
    Panel p (Language::english, false);

    juce::GlyphArrangement title;
    title.addLineOfText (bodyFont (42.0f, true), "TORVEL QUENIX LITE", 0.0f, 0.0f);
    const auto box = title.getBoundingBox (0, -1, false);
    juce::Path outline;
    title.createPath (outline);
    const auto expected = outline.getBounds().translated (962.0f - box.getRight(), 36.0f - box.getY());

    ASSERT_GT (expected.getRight(), 950.0f);
    ASSERT_LT (expected.getRight(), 962.0f);
    ASSERT_GT (expected.getY(), 36.0f);

    const juce::Rectangle<int> header (300, 0, 700, 109);
    const auto ink = inkBounds (backdrop (p, header), header, 1.0f, isPaper);
    EXPECT_NEAR (ink.getX(), expected.getX(), 1.0f);
    EXPECT_NEAR (ink.getRight(), expected.getRight(), 1.0f);
    EXPECT_NEAR (ink.getY(), expected.getY(), 1.0f);
    EXPECT_NEAR (ink.getBottom(), expected.getBottom(), 1.0f);
}

// Rendered at eight times the size, so that edges are found to an eighth of a unit.
TEST_F (PaintingTest, TaglineInkSpansTheBrandMarksInk)
{
    Panel p (Language::english, false);
    const auto scale = 8.0f;

    const juce::Rectangle<int> markArea (30, 30, 160, 36);
    const auto mark = inkBounds (backdrop (p, markArea, scale), markArea, scale, isMark);
    EXPECT_NEAR (mark.getX(), 37.99f, 0.2f);
    EXPECT_NEAR (mark.getRight(), 175.81f, 0.2f);

    const juce::Rectangle<int> taglineArea (30, 66, 160, 14);
    const auto tagline = inkBounds (backdrop (p, taglineArea, scale), taglineArea, scale, isPaper);
    EXPECT_NEAR (tagline.getX(), mark.getX(), 0.5f);
    EXPECT_NEAR (tagline.getRight(), mark.getRight(), 0.5f);
    EXPECT_NEAR (tagline.getY(), 72.0f, 0.25f);
    // Height 9 is ascent plus descent: the face's capitals are about 5.6 units tall, the round ones
    // a little more. A wrong font or size shows here.
    EXPECT_NEAR (tagline.getHeight(), 5.8f, 0.3f);
}

TEST_F (PaintingTest, CaptionSitsCentredLeftInItsBox)
{
    Panel p (Language::english, false);
    const juce::Rectangle<int> footer (0, 560, 1000, 90);
    const auto ink = inkBounds (backdrop (p, footer), footer, 1.0f, isPaper);

    EXPECT_GE (ink.getX(), 37.0f);
    EXPECT_LE (ink.getX(), 40.0f);
    EXPECT_LE (ink.getRight(), 437.0f);
    EXPECT_NEAR (ink.getCentreY(), 600.0f, 2.0f);
}
} // namespace

namespace
{
/** The vertical centre of the light ink inside area of the panel as shown. */
float inkCentreY (Panel& p, juce::Rectangle<int> area)
{
    const auto image = p.createComponentSnapshot (area, true, 1.0f);
    return inkBounds (image, area, 1.0f, isPaper).getCentreY();
}

// The folder editor's text sits in the middle of its box, level with Browse beside it, not at
// the top of the box.
TEST_F (PaintingTest, FolderTextIsCentredInItsBoxInLineWithBrowse)
{
    Panel p (Language::english, false);
    PanelProbe probe (p);
    probe.acceptToggle.setToggleState (true, juce::dontSendNotification);
    probe.enter (Page::folder, false, 0);

    const auto editor = probe.folderEditor.getBounds();
    const auto text = inkCentreY (p, editor.reduced (6, 3));
    const auto browse = inkCentreY (p, probe.browseButton.getBounds().reduced (6, 3));

    EXPECT_NEAR (text, (float) editor.getCentreY(), 2.5f);
    EXPECT_NEAR (text, browse, 2.5f);
}

// The end of a path too long for the field keeps the same margin from the field's right border as
// a short path's start keeps from its left one, as the window shows it (scale 0.75).
TEST_F (PaintingTest, FolderTextKeepsEqualMarginsAtBothEnds)
{
    Panel p (Language::english, false);
    PanelProbe probe (p);
    probe.acceptToggle.setToggleState (true, juce::dontSendNotification);
    probe.enter (Page::folder, false, 0);
    const auto editor = probe.folderEditor.getBounds();
    // Inside the outline, which is paper-light when focused and is not the text's.
    const auto inside = editor.reduced (3);

    const auto margins = [&] (const juce::String& text)
    {
        probe.folderEditor.setText (text, true);
        probe.folderEditor.moveCaretToEnd();
        pump();
        const auto ink = inkBounds (p.createComponentSnapshot (inside, true, 0.75f), inside, 0.75f, isPaper);
        return std::pair<float, float> (ink.getX() - (float) editor.getX(), (float) editor.getRight() - ink.getRight());
    };

    const auto [left, unusedRight] = margins ("/Volumes/VST3");
    const auto [unusedLeft, right] = margins ("/Volumes/Audio Plug-Ins/Studio A/Library/Audio/Plug-Ins/VST3/Third Party/Collections/Mastering/Bus Processors");
    EXPECT_NEAR (left, 18.0f, 2.0f);
    EXPECT_NEAR (right, left, 2.0f);
}
} // namespace
