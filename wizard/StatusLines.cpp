#include "StatusLines.h"

namespace
{
/** The width of words [first, last) laid out as one line, with the space after the last one
    when another word follows: where a line that breaks there ends. */
float widthOf (const juce::StringArray& words, int first, int last, const juce::Font& font)
{
    auto line = words.joinIntoString (" ", first, last - first);

    if (last < words.size())
        line << " ";

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, line, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getRight();
}

/** words in lines lines, each filled up to the first word that passes an equal share of total
    and then while it still fits, the last one with the rest. */
juce::StringArray linesOf (const juce::StringArray& words, int lines, float total, const juce::Font& font, float width)
{
    const auto share = total / (float) lines;
    juce::StringArray result;
    int first = 0;

    while (first < words.size())
    {
        int last = first + 1;

        if (result.size() < lines - 1)
        {
            // Up to the first word that passes the share, taken whole while the line still fits.
            while (last < words.size() && widthOf (words, first, last, font) <= share)
                ++last;

            if (last > first + 1 && widthOf (words, first, last, font) >= width)
                --last;
        }
        else
        {
            last = words.size();
        }

        result.add (words.joinIntoString (" ", first, last - first));
        first = last;
    }

    return result;
}
} // namespace

juce::String balancedLines (const juce::String& text, const juce::Font& font, float width)
{
    const auto words = juce::StringArray::fromTokens (text.trim(), " ", "");
    const auto total = widthOf (words, 0, words.size(), font);

    if (total < width || words.size() < 2)
        return text.trim();

    // Enough lines for the text with room for words of uneven length (JUCE 7 allows 80 units).
    int lines = 2;

    while ((float) lines <= (total + 80.0f) / width)
        ++lines;

    // The last line takes the rest: where that does not fit, one line more.
    for (;; ++lines)
    {
        const auto result = linesOf (words, lines, total, font, width);
        const auto lastWords = juce::StringArray::fromTokens (result[result.size() - 1], " ", "");

        if (lines >= words.size() || lastWords.size() < 2 || widthOf (lastWords, 0, lastWords.size(), font) < width)
            return result.joinIntoString ("\n");
    }
}
