#include "GuiTest.h"
#include "wizard/StatusLines.h"
#include "wizard/Texts.h"
#include "wizard/Theme.h"

namespace
{
using StatusLinesTest = GuiTest;

/** The texts the status label shows, in every language, as the panel breaks them (its 912 units,
    its font of height 20). */
struct Case
{
    const Text* text;
    Language language;
    const char* lines; // the break points, as "|"
};

juce::String broken (const Text& text, Language language)
{
    Theme theme;
    juce::LookAndFeel::setDefaultLookAndFeel (&theme);
    const auto lines = balancedLines (localised (text, language), bodyFont (20.0f), 912.0f);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return lines;
}

#if JUCE_MAJOR_VERSION < 8
/** The lines JUCE 7's own label layout gives text, joined by "|": the balance the breaks keep. */
juce::String juce7Lines (const juce::String& text)
{
    Theme theme;
    juce::LookAndFeel::setDefaultLookAndFeel (&theme);
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (bodyFont (20.0f), text, 0.0f, 0.0f, 912.0f, 240.0f, juce::Justification::topLeft, 12, 1.0f);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    juce::StringArray lines;
    auto baseline = -1.0f;

    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& glyph = glyphs.getGlyph (i);

        if (lines.isEmpty() || glyph.getBaselineY() != baseline)
        {
            lines.add ({});
            baseline = glyph.getBaselineY();
        }

        lines.getReference (lines.size() - 1) += juce::String::charToString (glyph.getCharacter());
    }

    lines.trim();
    return lines.joinIntoString ("|");
}
#endif

// One table for both JUCE lines: a text breaks at the same words whichever draws it, and on
// JUCE 7 where its own label layout broke it.
TEST_F (StatusLinesTest, StatusTextsBreakAtTheSameWordsOnEveryJuceLine)
{
    const Case cases[] = {
        { &texts::updateSuccessText, Language::english, "Click OK, then insert TORVEL QUENIX LITE again and reopen its window to use|the new version. If the host keeps the old version in memory, restart the host." },
        { &texts::updateSuccessText, Language::polish, "Kliknij OK, a nast\xc4\x99pnie wepnij TORVEL QUENIX LITE ponownie i otw\xc3\xb3rz j\xc4\x85 od nowa.|Je\xc5\x9bli host zachowa\xc5\x82 poprzedni\xc4\x85 wersj\xc4\x99 w pami\xc4\x99"
                                                       "ci, uruchom go ponownie." },
        { &texts::updateSuccessText, Language::french, "Cliquez sur OK, puis r\xc3\xa9ins\xc3\xa9rez TORVEL QUENIX LITE et rouvrez sa fen\xc3\xaatre.|Si l\xe2\x80\x99h\xc3\xb4te conserve l\xe2\x80\x99"
                                                       "ancienne version en m\xc3\xa9moire, relancez-le." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (broken (*c.text, c.language).replace ("\n", "|"), juce::String (juce::CharPointer_UTF8 (c.lines)));

    // The other status texts and the failure causes fit on one line in every language.
    for (const auto language : { Language::english, Language::polish, Language::french })
    {
        for (const auto* text : { &texts::installingStatus, &texts::waitingStatus, &texts::failureText, &texts::successText, &texts::updateSuccessText,
                                  &texts::unwritableFolderCause, &texts::noSpaceCause, &texts::anotherInstallationCause, &texts::cannotReplaceCause, &texts::damagedInstallerCause,
                                  &texts::optionCaseCause })
        {
            const auto lines = broken (*text, language);

            if (text != &texts::updateSuccessText)
            {
                EXPECT_EQ (lines, localised (*text, language));
            }

#if JUCE_MAJOR_VERSION < 8
            EXPECT_EQ (lines.replace ("\n", "|"), juce7Lines (localised (*text, language)));
#endif
        }
    }
}

// A text that needs three lines gets three of about equal length, none wider than the space.
TEST_F (StatusLinesTest, LongTextsGetBalancedLinesThatFit)
{
    const auto font = bodyFont (20.0f);
    const auto text = localised (texts::updateSuccessText, Language::english) + " " + localised (texts::updateSuccessText, Language::french);
    const auto lines = juce::StringArray::fromLines (broken ({ text.toRawUTF8(), text.toRawUTF8(), text.toRawUTF8() }, Language::english));
    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (lines.joinIntoString (" "), text);

    Theme theme;
    juce::LookAndFeel::setDefaultLookAndFeel (&theme);
    juce::Array<float> widths;

    for (const auto& line : lines)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, line, 0.0f, 0.0f);
        widths.add (glyphs.getBoundingBox (0, -1, false).getWidth());
        EXPECT_LT (widths.getLast(), 912.0f) << line;
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    EXPECT_LT (widths[0] - widths[1], 150.0f);
}

// However long a text grows (a longer translation, a longer cause), every line fits the label's
// width, no word is lost or moved, and the lines fit the label's height while there is room.
TEST_F (StatusLinesTest, LongerTextsStillFitTheLabel)
{
    Theme theme;
    juce::LookAndFeel::setDefaultLookAndFeel (&theme);
    const auto font = bodyFont (20.0f);
    const auto pieces = { &texts::updateSuccessText, &texts::failureText, &texts::damagedInstallerCause, &texts::waitingStatus };

    for (const auto language : { Language::english, Language::polish, Language::french })
    {
        juce::String text;

        for (int round = 0; round < 3; ++round)
        {
            for (const auto* piece : pieces)
            {
                text << (text.isEmpty() ? "" : " ") << localised (*piece, language);
                const auto lines = juce::StringArray::fromLines (balancedLines (text, font, 912.0f));
                SCOPED_TRACE (text);
                EXPECT_EQ (lines.joinIntoString (" "), text);

                juce::GlyphArrangement whole;
                whole.addLineOfText (font, text, 0.0f, 0.0f);
                const auto total = whole.getBoundingBox (0, -1, true).getWidth();

                for (const auto& line : lines)
                {
                    juce::GlyphArrangement glyphs;
                    glyphs.addLineOfText (font, line, 0.0f, 0.0f);
                    EXPECT_LT (glyphs.getBoundingBox (0, -1, true).getWidth(), 912.0f) << line;
                }

                // No more than one line beyond what the text's width needs.
                EXPECT_LE (lines.size(), (int) std::ceil (total / 912.0f) + 1);

#if JUCE_MAJOR_VERSION < 8
                // Where JUCE 7's own layout balances (it fills longer texts greedily), the same breaks.
                if (lines.size() <= 4)
                {
                    EXPECT_EQ (lines.joinIntoString ("|"), juce7Lines (text)) << lines.size();
                }
#endif
            }
        }
    }

    // A text just short of two or three full lines gets a line more, as JUCE 7 gives it: full lines
    // of uneven words would not hold it, and the last line, which takes the rest, would overflow.
    // One just short of that margin keeps two lines, the second with all the rest.
    const auto words = juce::StringArray::fromTokens (localised (texts::updateSuccessText, Language::french), " ", "");

    const auto widthOf = [&font] (const juce::String& line)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, line, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    };

    const std::pair<float, int> widths[] = { { 2.0f * 912.0f, 3 }, { 3.0f * 912.0f, 4 }, { 2.0f * 912.0f - 80.0f, 2 } };

    for (const auto& [below, count] : widths)
    {
        // The words from some word on, up to within 60 units below that width.
        juce::String text;

        for (int start = 0; text.isEmpty() && start < words.size(); ++start)
        {
            juce::String candidate;

            for (int i = start; widthOf (candidate) < below - 60.0f; ++i)
                candidate << (candidate.isEmpty() ? "" : " ") << words[i % words.size()];

            if (widthOf (candidate) < below)
                text = candidate;
        }

        ASSERT_TRUE (text.isNotEmpty());
        SCOPED_TRACE (text);
        const auto lines = juce::StringArray::fromLines (balancedLines (text, font, 912.0f));
        EXPECT_EQ (lines.size(), count);
#if JUCE_MAJOR_VERSION < 8
        EXPECT_EQ (lines.joinIntoString ("|"), juce7Lines (text));
#endif
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
} // namespace
