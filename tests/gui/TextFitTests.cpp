#include "GuiTest.h"
#include "PanelProbe.h"

namespace
{
using TextFitTest = GuiTest;

/** A software renderer that counts the glyphs it draws and remembers the narrowest font among
    them: JUCE squeezes a text that does not fit by giving its font a horizontal scale below 1. */
class GlyphCounter : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit GlyphCounter (const juce::Image& image)
        : LowLevelGraphicsSoftwareRenderer (image)
    {
    }

#if JUCE_MAJOR_VERSION >= 8
    void drawGlyphs (juce::Span<const uint16_t> drawn, juce::Span<const juce::Point<float>> positions,
                     const juce::AffineTransform& transform) override
    {
        note ((int) drawn.size());
        LowLevelGraphicsSoftwareRenderer::drawGlyphs (drawn, positions, transform);
    }
#else
    void drawGlyph (int glyph, const juce::AffineTransform& transform) override
    {
        note (1);
        LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, transform);
    }
#endif

    int glyphs = 0;
    float narrowest = 1.0f;

private:
    void note (int count)
    {
        glyphs += count;
        narrowest = juce::jmin (narrowest, getFont().getHorizontalScale());
    }
};

/** The glyphs of text's lines, each laid out whole: what a control that shows all of it draws.
    JUCE 7 skips the spaces when it draws; JUCE 8 hands whole shaped runs, spaces included, to the
    renderer, the line breaks included, and ends a line of text at its first line break. */
int naturalGlyphs (const juce::String& text)
{
    const auto lines = juce::StringArray::fromLines (text);
    int count = JUCE_MAJOR_VERSION >= 8 ? juce::jmax (0, lines.size() - 1) : 0;

    for (const auto& lineText : lines)
    {
        juce::GlyphArrangement line;
        line.addLineOfText (bodyFont (18.0f), lineText, 0.0f, 0.0f);

        for (int i = 0; i < line.getNumGlyphs(); ++i)
            if (JUCE_MAJOR_VERSION >= 8 || ! line.getGlyph (i).isWhitespace())
                ++count;
    }

    return count;
}

// Every text of every page, in every language and both modes, at its natural width and whole: a
// text that does not fit must wrap, neither squeezed (JUCE's labels go down to 0.7 first) nor cut
// off with an ellipsis.
TEST_F (TextFitTest, EveryTextIsDrawnWholeAtItsNaturalWidth)
{
    struct State
    {
        int page;
        bool busy;
        int status;
    };

    const State states[] = { { Page::licence, false, 0 }, { Page::folder, false, 0 }, { Page::installing, true, 0 }, { Page::result, false, 0 }, { Page::result, false, 3 } };

    for (const auto update : { false, true })
    {
        for (const auto language : { Language::english, Language::polish, Language::french })
        {
            Panel panel (language, update);
            PanelProbe p (panel);

            for (const auto& state : states)
            {
                p.enter (state.page, state.busy, state.status);

                const std::pair<juce::Component*, juce::String> texts[] = {
                    { &p.titleLabel, p.titleLabel.getText() },
                    { &p.hintLabel, p.hintLabel.getText() },
                    { &p.folderLabel, p.folderLabel.getText() },
                    { &p.statusLabel, p.statusLabel.getText() },
                    { &p.acceptToggle, p.acceptToggle.getButtonText() },
                    { &p.backButton, p.backButton.getButtonText() },
                    { &p.primaryButton, p.primaryButton.getButtonText() },
                    { &p.cancelButton, p.cancelButton.getButtonText() },
                    { &p.browseButton, p.browseButton.getButtonText() },
                };

                for (const auto& [control, text] : texts)
                {
                    if (! control->isVisible())
                        continue;

                    juce::Image image (juce::Image::ARGB, control->getWidth(), control->getHeight(), true);
                    GlyphCounter counter (image);

                    {
                        juce::Graphics g (counter);
                        control->paintEntireComponent (g, true);
                    }

                    EXPECT_EQ (counter.narrowest, 1.0f) << text << " (language " << (int) language << ", update " << update << ")";
                    EXPECT_EQ (counter.glyphs, naturalGlyphs (text)) << text << " (language " << (int) language << ", update " << update << ")";
                }
            }
        }
    }
}
} // namespace
