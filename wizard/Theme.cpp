#include "Theme.h"
#include "LazyKerningTypeface.h"

#include <InstallerData/BodyBold_ttf.h>
#include <InstallerData/BodyRegular_ttf.h>

#include <system_error>
#include <thread>
#include <utility>

namespace palette
{
const juce::Colour cyan{ 0xff00d7ed };
const juce::Colour paper{ 0xfff2f3f5 };
} // namespace palette

namespace
{
bool isPrimary (juce::Button& button)
{
    return static_cast<bool> (button.getProperties()["primary"]);
}

/** The area inset by the given amounts, never with a negative size. */
juce::Rectangle<int> inset (juce::Rectangle<int> area, int left, int top, int right, int bottom)
{
    return { area.getX() + left, area.getY() + top,
             juce::jmax (0, area.getWidth() - left - right), juce::jmax (0, area.getHeight() - top - bottom) };
}
} // namespace

juce::Font bodyFont (float height, bool bold)
{
    const auto style = bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, style).withMetricsKind (juce::TypefaceMetricsKind::legacy));
#else
    return juce::Font (height, style);
#endif
}

juce::Typeface::Ptr typefaceFromData (const void* data, size_t size)
{
    // JUCE's FreeType code crashes on bytes that FreeType cannot open (it reads the face it failed
    // to make), so only data with a font file's signature goes there: TrueType, OpenType or a
    // collection. A damaged file with a good signature would still crash; the build checks the
    // embedded fonts' sizes.
    if (data == nullptr || size < 12)
        return nullptr;

    const auto tag = juce::ByteOrder::bigEndianInt (data);

    if (tag != 0x00010000 && tag != 0x74727565 /* true */ && tag != 0x4f54544f /* OTTO */ && tag != 0x74746366 /* ttcf */)
        return nullptr;

#if JUCE_LINUX && JUCE_MAJOR_VERSION < 8
    auto face = createLazyKerningTypeface (data, size);
#else
    auto face = juce::Typeface::createSystemTypefaceFor (data, size);
#endif

    // A face that FreeType read but could not make sense of comes back nameless rather than null.
    if (face == nullptr || face->getName().isEmpty())
        return nullptr;

    return face;
}

namespace
{
struct BodyFaces
{
    juce::Typeface::Ptr regular, bold;
};

BodyFaces makeBodyFaces()
{
    return { typefaceFromData (InstallerData::BodyRegular_ttf, (size_t) InstallerData::BodyRegular_ttfSize),
             typefaceFromData (InstallerData::BodyBold_ttf, (size_t) InstallerData::BodyBold_ttfSize) };
}

struct FacePreparation
{
    std::thread faces, unicode;
    BodyFaces made;
    bool ready = false;

    void await()
    {
        for (auto* thread : { &faces, &unicode })
            if (thread->joinable())
                thread->join();
    }

    ~FacePreparation()
    {
        await();
    }
};

FacePreparation preparation;

/** The prepared faces once, then freshly made ones. */
BodyFaces takeBodyFaces()
{
    preparation.await();

    if (std::exchange (preparation.ready, false))
        return std::exchange (preparation.made, {});

    return makeBodyFaces();
}
} // namespace

void beginPreparingTextTables()
{
#if JUCE_MAJOR_VERSION >= 8
    if (preparation.unicode.joinable())
        return;

    // JUCE 8 inflates its Unicode tables (4 MB) the first time a text is analysed. Shaping a
    // text would do it too, but JUCE's shaper first asks for the display language, which sets
    // the C library's locale and back: not a thing to do beside the message thread. A search
    // for line breaks is the part of the analysis that touches no font, no locale and no file.
    try
    {
        preparation.unicode = std::thread ([]
                                           { juce::detail::UnicodeHelpers::getLineBreaks (" "); });
    }
    catch (const std::system_error&)
    {
    }
#endif
}

void beginPreparingFaces()
{
    if (preparation.ready || preparation.faces.joinable())
        return;

    // Without a thread nothing is lost: the Theme makes the faces when it needs them.
    try
    {
        preparation.faces = std::thread ([]
                                         {
            preparation.made = makeBodyFaces();
            preparation.ready = true; });
    }
    catch (const std::system_error&)
    {
    }
}

bool awaitPreparedFaces()
{
    preparation.await();
    return preparation.ready;
}

void endFacePreparation()
{
    preparation.await();
    preparation.ready = false;
    preparation.made = {};
}

Theme::Theme()
{
    auto faces = takeBodyFaces();
    regularFace = std::move (faces.regular);
    boldFace = std::move (faces.bold);

    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff191c1e));
    setColour (juce::TextEditor::textColourId, palette::paper);
    setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff6b7074));
    setColour (juce::TextEditor::focusedOutlineColourId, palette::cyan);
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff9a9fa2));
}

Theme::~Theme()
{
    boldFace = nullptr;
    regularFace = nullptr;
}

juce::Typeface::Ptr Theme::getTypefaceForFont (const juce::Font& font)
{
    auto face = font.isBold() ? boldFace : regularFace;

    // JUCE's font lookup needs a face from here: without an embedded one, take the framework's.
    if (face == nullptr)
        return LookAndFeel_V4::getTypefaceForFont (font);

    return face;
}

void Theme::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                  bool highlighted, bool down)
{
    const auto bounds = button.getLocalBounds();
    const juce::Rectangle<float> body ((float) bounds.getX() + 0.8f, (float) bounds.getY() + 0.8f,
                                       juce::jmax (0.0f, (float) bounds.getWidth() - 1.6f),
                                       juce::jmax (0.0f, (float) bounds.getHeight() - 1.6f));
    const auto primary = isPrimary (button);
    const auto base = primary ? palette::cyan : juce::Colour (0xff363a3e);
    const auto top = base.brighter (highlighted ? 0.15f : 0.04f);
    const auto bottom = base.darker (down ? 0.30f : 0.18f);

    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, (float) bounds.getHeight(), false));
    g.fillRoundedRectangle (body, 4.0f);

    // Disabled buttons keep their body; only the outline and the text fade.
    const auto outline = primary ? palette::cyan : juce::Colour (0xffa1a6aa);
    g.setColour (outline.withAlpha (button.isEnabled() ? 0.9f : 0.28f));
    g.drawRoundedRectangle (body, 4.0f, 0.7f);

    // The focus ring: light on the primary button's cyan and on the grey ones alike, inside the
    // bounds, which clip it.
    if (button.hasKeyboardFocus (false))
    {
        g.setColour (palette::paper);
        g.drawRoundedRectangle (body.reduced (0.6f), 3.5f, 1.8f);
    }
}

void Theme::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto primary = isPrimary (button);
    const auto colour = primary ? juce::Colours::black : palette::paper;

    g.setFont (bodyFont (14.0f, primary));
    g.setColour (colour.withAlpha (button.isEnabled() ? 1.0f : 0.35f));
    g.drawFittedText (button.getButtonText(), inset (button.getLocalBounds(), 8, 2, 8, 2),
                      juce::Justification::centred, 1, 0.82f);
}

void Theme::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const auto y0 = ((float) button.getHeight() - 24.0f) * 0.5f;
    const juce::Rectangle<float> box (1.0f, y0, 24.0f, 24.0f);

    g.setColour (static_cast<bool> (button.getToggleStateValue().getValue()) ? palette::cyan : juce::Colour (0xff212629));
    g.fillRoundedRectangle (box, 3.0f);

    g.setColour (highlighted ? palette::paper : palette::cyan);
    g.drawRoundedRectangle (box, 3.0f, 1.0f);

    if (static_cast<bool> (button.getToggleStateValue().getValue()))
    {
        juce::Path tick;
        tick.startNewSubPath (6.0f, y0 + 12.0f);
        tick.lineTo (11.0f, y0 + 17.0f);
        tick.lineTo (21.0f, y0 + 6.0f);

        g.setColour (juce::Colours::black);
        g.strokePath (tick, juce::PathStrokeType (2.4f));
    }

    const auto font = bodyFont (18.0f);
    const auto textArea = inset (button.getLocalBounds(), 40, 0, 0, 0);
    g.setColour (palette::paper);
    g.setFont (font);
    g.drawFittedText (button.getButtonText(), textArea, juce::Justification::centredLeft, 1, 0.8f);

    // The focus ring frames the text, apart from the box's own outline, which shows the pointer.
    if (button.hasKeyboardFocus (false))
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, button.getButtonText(), 0.0f, 0.0f);
        const auto textWidth = juce::jmin (glyphs.getBoundingBox (0, -1, true).getRight(), (float) textArea.getWidth() - 8.0f);
        g.setColour (palette::cyan);
        g.drawRoundedRectangle ({ 33.0f, 3.0f, juce::jmax (0.0f, textWidth + 14.0f), juce::jmax (0.0f, (float) button.getHeight() - 6.0f) }, 4.0f, 1.5f);
    }
}

void Theme::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (dynamic_cast<juce::AlertWindow*> (editor.getParentComponent()) != nullptr || ! editor.isEnabled())
        return;

    if (editor.hasKeyboardFocus (true))
    {
        g.setColour (editor.findColour (juce::TextEditor::focusedOutlineColourId));
        g.drawRect (0, 0, width, height, 2);
    }
    else
    {
        g.setColour (editor.findColour (juce::TextEditor::outlineColourId));
        g.drawRect (0, 0, width, height);
    }
}

void Theme::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (dynamic_cast<juce::AlertWindow*> (editor.getParentComponent()) != nullptr)
    {
        LookAndFeel_V4::fillTextEditorBackground (g, width, height, editor);
        return;
    }

    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRect (juce::Rectangle<float> ((float) width, (float) height));
}
