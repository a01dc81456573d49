#include "GuiTest.h"
#include "wizard/Texts.h"
#include "wizard/Theme.h"

#include <InstallerData.h>

#include <set>

namespace
{
using ThemeTest = GuiTest;

/** A font that asks for a typeface by name, in JUCE 8's form or JUCE 7's. */
juce::Font namedFont (const juce::String& name, float height, int style)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (name, height, style));
#else
    return juce::Font (name, height, style);
#endif
}

TEST_F (ThemeTest, BoldFontsGetTheBoldFaceWhateverTheirName)
{
    Theme theme;
    const auto bold = theme.getTypefaceForFont (bodyFont (14.0f, true));
    const auto regular = theme.getTypefaceForFont (bodyFont (14.0f));

    ASSERT_NE (bold, nullptr);
    ASSERT_NE (regular, nullptr);
    EXPECT_EQ (bold->getName(), juce::String ("DejaVu Sans"));
    EXPECT_EQ (bold->getStyle(), juce::String ("Bold"));
    EXPECT_EQ (regular->getName(), juce::String ("DejaVu Sans"));
    EXPECT_EQ (regular->getStyle(), juce::String ("Book"));

    EXPECT_EQ (theme.getTypefaceForFont (namedFont ("Times", 40.0f, juce::Font::bold | juce::Font::italic)), bold);
    EXPECT_EQ (theme.getTypefaceForFont (namedFont ("Courier", 9.0f, juce::Font::italic)), regular);
    EXPECT_EQ (theme.getTypefaceForFont (namedFont ("Times", 9.0f, juce::Font::underlined)), regular);
}

// The faces made ahead on their own thread go to the first Theme, once; later Themes, and one after
// the preparation ended, make their own. Awaiting and ending never wait for a thread that did not
// start.
TEST_F (ThemeTest, FacesPreparedAheadGoToTheNextThemeOnly)
{
    EXPECT_FALSE (awaitPreparedFaces());
    endFacePreparation();

    beginPreparingFaces();
    beginPreparingFaces();
    EXPECT_TRUE (awaitPreparedFaces());
    Theme first;
    EXPECT_FALSE (awaitPreparedFaces());
    Theme second;

    beginPreparingFaces();
    endFacePreparation();
    EXPECT_FALSE (awaitPreparedFaces());
    Theme afterTheEnd;

    std::set<juce::Typeface*> regularFaces;

    for (auto* theme : { &first, &second, &afterTheEnd })
    {
        const auto regular = theme->getTypefaceForFont (bodyFont (14.0f));
        const auto bold = theme->getTypefaceForFont (bodyFont (14.0f, true));
        ASSERT_NE (regular, nullptr);
        ASSERT_NE (bold, nullptr);
        EXPECT_EQ (regular->getName(), juce::String ("DejaVu Sans"));
        EXPECT_EQ (regular->getStyle(), juce::String ("Book"));
        EXPECT_EQ (bold->getStyle(), juce::String ("Bold"));
        regularFaces.insert (regular.get());
    }

    EXPECT_EQ (regularFaces.size(), 3u);
}

// Bytes that are no font file would crash JUCE's FreeType code; they must not reach it.
TEST_F (ThemeTest, UnreadableFontBytesGiveNoFace)
{
    const char junk[] = "not a font at all, only words";
    EXPECT_EQ (typefaceFromData (junk, sizeof (junk)), nullptr);
    EXPECT_EQ (typefaceFromData (junk, 0), nullptr);
}

#if JUCE_LINUX && JUCE_MAJOR_VERSION < 8
// The wizard's own typeface on JUCE 7 learns kerning pairs as it meets characters; every width,
// offset and outline must still be JUCE's own. A fresh pair of faces for each text, so that a pair
// first met inside a line counts.
TEST_F (ThemeTest, EmbeddedFacesMeasureAndDrawAsJucesOwn)
{
    const std::pair<const char*, int> fonts[] = { { InstallerData::BodyRegular_ttf, InstallerData::BodyRegular_ttfSize },
                                                  { InstallerData::BodyBold_ttf, InstallerData::BodyBold_ttfSize } };

    // Pairs that kern in this font, and letters of the other two languages.
    const juce::String extra (juce::CharPointer_UTF8 ("AV Ty To \u00c9t\u00e9 \u0141\u00f3d\u017a W\u00f3"));

    for (const auto& [data, size] : fonts)
    {
        for (const auto language : { Language::english, Language::polish, Language::french })
        {
            const auto ours = typefaceFromData (data, (size_t) size);
            const auto juces = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
            ASSERT_NE (ours, nullptr);
            EXPECT_EQ (ours->getAscent(), juces->getAscent());

            for (const auto& line : juce::StringArray::fromLines (licenceText (language) + extra))
            {
                juce::Array<int> ourGlyphs, juceGlyphs;
                juce::Array<float> ourOffsets, juceOffsets;
                ours->getGlyphPositions (line, ourGlyphs, ourOffsets);
                juces->getGlyphPositions (line, juceGlyphs, juceOffsets);
                ASSERT_EQ (ourGlyphs, juceGlyphs) << line;
                ASSERT_EQ (ourOffsets, juceOffsets) << line;
                ASSERT_EQ (ours->getStringWidth (line), juces->getStringWidth (line)) << line;

                for (const auto glyph : ourGlyphs)
                {
                    juce::Path ourPath, jucePath;
                    EXPECT_EQ (ours->getOutlineForGlyph (glyph, ourPath), juces->getOutlineForGlyph (glyph, jucePath));
                    ASSERT_EQ (ourPath, jucePath) << glyph;
                }
            }
        }
    }
}
#endif

//==============================================================================
/** Renders a 94 x 30 text button's body and text as the Theme draws them. */
juce::Image renderButton (Theme& theme, bool primary, bool enabled, bool highlighted = false, bool down = false)
{
    juce::TextButton button ("Install");
    button.setSize (94, 30);
    button.setEnabled (enabled);
    button.getProperties().set ("primary", primary);

    juce::Image image (juce::Image::ARGB, 94, 30, true);
    juce::Graphics g (image);
    theme.drawButtonBackground (g, button, juce::Colours::red, highlighted, down);
    theme.drawButtonText (g, button, highlighted, down);
    return image;
}

/** The darkest and the lightest green value over the button's text area. */
std::pair<int, int> textRange (const juce::Image& image)
{
    int darkest = 255, lightest = 0;

    for (int y = 8; y < 22; ++y)
    {
        for (int x = 20; x < 74; ++x)
        {
            darkest = juce::jmin (darkest, (int) image.getPixelAt (x, y).getGreen());
            lightest = juce::jmax (lightest, (int) image.getPixelAt (x, y).getGreen());
        }
    }

    return { darkest, lightest };
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

// A disabled button has the grey body, the primary one too (in the accent colour it would look
// ready to press), and its outline and its text fade.
TEST_F (ThemeTest, DisabledButtonsAreGreyWithTextAndOutlineFaded)
{
    Theme theme;
    const auto grey = juce::Colour (0xff363a3e);

    for (const auto primary : { true, false })
    {
        const auto enabled = renderButton (theme, primary, true);
        const auto disabled = renderButton (theme, primary, false);
        const auto fill = [] (juce::Colour base)
        { return base.brighter (0.04f).interpolatedWith (base.darker (0.18f), 15.5f / 30.0f); };
        SCOPED_TRACE (primary ? "primary" : "secondary");

        // A linear gradient from the top edge to the bottom edge of the whole button.
        EXPECT_TRUE (near (enabled.getPixelAt (4, 15), fill (primary ? palette::cyan : grey))) << enabled.getPixelAt (4, 15).toString();
        EXPECT_TRUE (near (disabled.getPixelAt (4, 15), fill (grey))) << disabled.getPixelAt (4, 15).toString();
        EXPECT_LT (disabled.getPixelAt (47, 0).getAlpha(), enabled.getPixelAt (47, 0).getAlpha());

        const auto [enabledDark, enabledLight] = textRange (enabled);
        const auto [disabledDark, disabledLight] = textRange (disabled);

        if (primary) // black text on the cyan body
        {
            EXPECT_LT (enabledDark, 60);
        }
        else // paper text on the grey body
        {
            EXPECT_GT (enabledLight, 220);
        }

        // Faded paper on the grey body: neither black nor full paper.
        EXPECT_GT (disabledDark, 40);
        EXPECT_LT (disabledLight, 150);
    }
}

TEST_F (ThemeTest, ButtonIsPrimaryOnlyWhenThePropertyIsTrue)
{
    Theme theme;
    juce::TextButton button ("Back");
    button.setSize (94, 30);
    juce::Image unmarked (juce::Image::ARGB, 94, 30, true), markedFalse (juce::Image::ARGB, 94, 30, true);

    {
        juce::Graphics g (unmarked);
        theme.drawButtonBackground (g, button, juce::Colours::red, false, false);
    }

    button.getProperties().set ("primary", false);

    {
        juce::Graphics g (markedFalse);
        theme.drawButtonBackground (g, button, juce::Colours::red, false, false);
    }

    EXPECT_EQ (unmarked.getPixelAt (4, 15), renderButton (theme, false, true).getPixelAt (4, 15));
    EXPECT_EQ (markedFalse.getPixelAt (4, 15), unmarked.getPixelAt (4, 15));
}

// Highlighting lightens the top of the gradient only, pressing darkens the bottom only.
TEST_F (ThemeTest, HighlightAndPressMoveOneEndOfTheGradient)
{
    Theme theme;
    const auto plain = renderButton (theme, true, true);
    const auto highlighted = renderButton (theme, true, true, true, false);
    const auto down = renderButton (theme, true, true, false, true);

    EXPECT_GT (highlighted.getPixelAt (4, 2).getBrightness(), plain.getPixelAt (4, 2).getBrightness());
    EXPECT_TRUE (near (highlighted.getPixelAt (4, 28), plain.getPixelAt (4, 28), 4));
    EXPECT_LT (down.getPixelAt (4, 28).getBrightness(), plain.getPixelAt (4, 28).getBrightness());
    EXPECT_TRUE (near (down.getPixelAt (4, 2), plain.getPixelAt (4, 2), 4));
}

//==============================================================================
juce::Image renderToggle (Theme& theme, bool on, bool highlighted, bool enabled = true)
{
    juce::ToggleButton toggle ("I accept the terms of the license agreement");
    toggle.setSize (910, 36);
    toggle.setToggleState (on, juce::dontSendNotification);
    toggle.setEnabled (enabled);

    juce::Image image (juce::Image::ARGB, 910, 36, true);
    juce::Graphics g (image);
    theme.drawToggleButton (g, toggle, highlighted, false);
    return image;
}

// At height 36 the box is (1, 6, 24, 24); the tick runs (6, 18), (11, 23), (21, 12).
TEST_F (ThemeTest, CheckBoxGeometryAndTick)
{
    Theme theme;
    const auto off = renderToggle (theme, false, false);
    const auto on = renderToggle (theme, true, false);

    EXPECT_EQ (off.getPixelAt (13, 8).getARGB(), 0xff212629u);
    EXPECT_EQ (on.getPixelAt (13, 8), palette::cyan);
    EXPECT_EQ (off.getPixelAt (8, 20).getARGB(), 0xff212629u) << "no tick when off";
    EXPECT_EQ (on.getPixelAt (8, 20).getARGB(), 0xff000000u) << "tick, first stroke";
    EXPECT_EQ (on.getPixelAt (16, 17).getARGB(), 0xff000000u) << "tick, second stroke";

    for (const auto& image : { off, on })
    {
        EXPECT_EQ (image.getPixelAt (13, 4).getAlpha(), 0) << "above the box";
        EXPECT_EQ (image.getPixelAt (13, 31).getAlpha(), 0) << "below the box";
        EXPECT_EQ (image.getPixelAt (26, 18).getAlpha(), 0) << "right of the box";
        EXPECT_EQ (image.getPixelAt (2, 18).getAlpha(), 255) << "inside the left edge";
        EXPECT_EQ (image.getPixelAt (24, 18).getAlpha(), 255) << "inside the right edge";

        int textInk = 0;

        for (int x = 27; x < 40; ++x)
            for (int y = 0; y < 36; ++y)
                EXPECT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << "the text starts at 40: " << x << ", " << y;

        for (int x = 40; x < 300; ++x)
            for (int y = 0; y < 36; ++y)
                textInk += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;

        EXPECT_GT (textInk, 100);
    }
}

TEST_F (ThemeTest, CheckBoxOutlineLightensWhenHighlightedAndIgnoresEnablement)
{
    Theme theme;

    for (const auto on : { false, true })
    {
        // Row 5 holds only the upper half of the outline's stroke.
        const auto edge = renderToggle (theme, on, false).getPixelAt (13, 5);
        const auto highlightedEdge = renderToggle (theme, on, true).getPixelAt (13, 5);
        EXPECT_TRUE (near (edge.withAlpha ((juce::uint8) 255), palette::cyan, 3)) << edge.toString();
        EXPECT_TRUE (near (highlightedEdge.withAlpha ((juce::uint8) 255), palette::paper, 3)) << highlightedEdge.toString();

        const auto enabled = renderToggle (theme, on, false);
        const auto disabled = renderToggle (theme, on, false, false);

        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 910; x += 3)
                ASSERT_EQ (disabled.getPixelAt (x, y), enabled.getPixelAt (x, y)) << x << ", " << y;
    }
}

// The folder editor's place, 44, 283, 776 x 43, under the window's 0.75: pixels 33 to 615 across
// and 212.25 to 244.5 down. Filled as whole units, the background would be rounded outwards to
// rows 212 to 244 in full, a dark seam under the outline.
TEST_F (ThemeTest, EditorBackgroundKeepsItsPlaceUnderTheWindowScale)
{
    struct Black : public juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    };

    Theme theme;
    Black host;
    juce::Component scaled;
    juce::TextEditor editor;
    host.setSize (750, 488);
    host.addAndMakeVisible (scaled);
    scaled.setBounds (0, 0, 1000, 650);
    scaled.setTransform (juce::AffineTransform::scale (0.75f));
    scaled.addAndMakeVisible (editor);
    editor.setLookAndFeel (&theme);
    editor.setBounds (44, 283, 776, 43);
    // A white background without an outline: the ink is the background alone.
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::white);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);

    const auto image = host.createComponentSnapshot (host.getLocalBounds(), true, 1.0f);
    const auto coverage = [&] (int x, int y)
    { return (float) image.getPixelAt (x, y).getGreen() / 255.0f; };

    auto column = 0.0f;

    for (int y = 200; y < 260; ++y)
        column += coverage (300, y);

    EXPECT_NEAR (column, 32.25f, 0.05f);
    EXPECT_NEAR (coverage (300, 212), 0.75f, 0.02f);
    EXPECT_NEAR (coverage (300, 244), 0.5f, 0.02f);
    EXPECT_EQ (coverage (32, 230), 0.0f);
    EXPECT_EQ (coverage (33, 230), 1.0f);
    editor.setLookAndFeel (nullptr);
}
} // namespace
