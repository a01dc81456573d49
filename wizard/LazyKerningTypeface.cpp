/*
 * Provides, for Linux with JUCE before version 8, a typeface that takes outlines and kerning from
 * a FreeType face as characters first turn up. Measuring or laying out text first sends it through
 * meetAll, which loads each new character and its pairs with those met before; the base class then
 * works from its own filled tables. The records of met and loaded characters decide what is tried
 * and paired, so the order of updates in loadGlyphIfPossible matters.
 */
#include "LazyKerningTypeface.h"

#if JUCE_LINUX && JUCE_MAJOR_VERSION < 8
#include <ft2build.h>
#include FT_FREETYPE_H

#include <unordered_map>
#include <utility>
#include <vector>

namespace
{
class LazyKerningTypeface : public juce::CustomTypeface
{
public:
    // Takes over the library and the face. The bytes must be the block the face was opened on.
    LazyKerningTypeface (FT_Library libraryToOwn, FT_Face faceToOwn, juce::MemoryBlock bytes)
        : library (libraryToOwn), face (faceToOwn), faceData (std::move (bytes))
    {
        // The descender is normally negative: 800 and -200 give an ascent of 800 / 1000 = 0.8 of
        // the height.
        setCharacteristics (face->family_name, face->style_name,
                            (float) face->ascender / (float) (face->ascender - face->descender), L' ');
    }

    ~LazyKerningTypeface() override
    {
        // The face goes before its library, which would otherwise free it first. The font bytes
        // are a member and outlive both calls.
        FT_Done_Face (face);
        FT_Done_FreeType (library);
    }

    float getStringWidth (const juce::String& text) override
    {
        meetAll (text);
        return CustomTypeface::getStringWidth (text);
    }

    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphNumbers, juce::Array<float>& xOffsets) override
    {
        meetAll (text);
        CustomTypeface::getGlyphPositions (text, glyphNumbers, xOffsets);
    }

protected:
    bool loadGlyphIfPossible (juce::juce_wchar character) override
    {
        // The glyphs that loaded are never asked for again; one that did not load never will.
        if (met.count (character) != 0)
            return false;

        const auto glyphIndex = FT_Get_Char_Index (face, (FT_ULong) character);
        // Recorded before loading, so a failure is not retried and addPairs also finds the
        // character itself, for pairs such as "oo".
        met.emplace (character, glyphIndex);

        // The glyph has to be in the base class before its pairs, which are stored with the left
        // glyph.
        const auto loaded = loadOutline (character, glyphIndex);

        if ((face->face_flags & FT_FACE_FLAG_KERNING) != 0)
            addPairs (character, glyphIndex, loaded);

        // Added after addPairs, or the pair of the character with itself would be added twice. For
        // "AV", meeting A adds AA; meeting V adds VA and VV from met, then AV from this list.
        if (loaded)
            loadedGlyphs.emplace_back (character, glyphIndex);

        return loaded;
    }

private:
    /** Loads every character of text that has not been tried yet, so that each pair in it is known
        before CustomTypeface reads the spacing. */
    void meetAll (const juce::String& text)
    {
        for (auto t = text.getCharPointer(); ! t.isEmpty();)
        {
            const auto c = t.getAndAdvance();

            if (met.count (c) == 0)
                loadGlyphIfPossible (c);
        }
    }

    /** The pairs JUCE 7 would hold between character and the characters met so far. JUCE keeps a
        pair for a left glyph that loaded and any right character of the font's character map
        (glyph index not 0) whose kerning is not 0. */
    void addPairs (juce::juce_wchar character, FT_UInt glyphIndex, bool loaded)
    {
        if (loaded)
            for (const auto& [other, otherIndex] : met)
                if (otherIndex != 0)
                    addPair (character, glyphIndex, other, otherIndex);

        // A character that is in the font but did not load can still stand on the right.
        if (glyphIndex != 0)
            for (const auto& [other, otherIndex] : loadedGlyphs)
                addPair (other, otherIndex, character, glyphIndex);
    }

    void addPair (juce::juce_wchar left, FT_UInt leftIndex, juce::juce_wchar right, FT_UInt rightIndex)
    {
        FT_Vector kerning;

        // Unscaled kerning is in font units: -80 in a height of 1000 becomes -0.08. An error
        // counts as no kerning.
        if (FT_Get_Kerning (face, leftIndex, rightIndex, ft_kerning_unscaled, &kerning) == 0 && kerning.x != 0)
            addKerningPair (left, right, (float) kerning.x / (float) (face->ascender - face->descender));
    }

    bool loadOutline (juce::juce_wchar character, FT_UInt glyphIndex)
    {
        // NO_SCALE keeps the coordinates in font units. Index 0 is not turned away, so a character
        // the font lacks can get the font's missing-glyph shape.
        if (FT_Load_Glyph (face, glyphIndex, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING) != 0
            || face->glyph->format != ft_glyph_format_outline)
            return false;

        // Makes the font's height 1: with 1000 units, an advance of 500 becomes 0.5.
        const auto scale = 1.0f / (float) (face->ascender - face->descender);
        juce::Path shape;

        if (! outlineToPath (shape, face->glyph->outline, scale))
            return false;

        addGlyph (character, shape, (float) face->glyph->metrics.horiAdvance * scale);
        return true;
    }

    /** FreeType's outline as a path, point for point and float for float as JUCE 7 makes it. */
    static bool outlineToPath (juce::Path& shape, const FT_Outline& outline, float scaleX)
    {
        // FreeType's y axis points up and JUCE's points down.
        const auto scaleY = -scaleX;
        const auto* tags = outline.tags;
        const auto* points = outline.points;
        const auto px = [&] (int p) { return scaleX * (float) points[p].x; };
        const auto py = [&] (int p) { return scaleY * (float) points[p].y; };

        for (int c = 0; c < outline.n_contours; ++c)
        {
            // contours holds the index of each contour's last point: with 3 and 7, the second
            // contour runs from 4 to 7.
            const int startPoint = c == 0 ? 0 : outline.contours[c - 1] + 1;
            const int endPoint = outline.contours[c];

            for (int p = startPoint; p <= endPoint; ++p)
            {
                const auto x = px (p);
                const auto y = py (p);
                const auto tag = FT_CURVE_TAG (tags[p]);

                if (p == startPoint)
                {
                    // A contour may start on a control point. The path then begins at the last
                    // point if that lies on the curve, else halfway between the two.
                    if (tag == FT_Curve_Tag_Conic)
                    {
                        auto x2 = px (endPoint);
                        auto y2 = py (endPoint);

                        if (FT_CURVE_TAG (tags[endPoint]) != FT_Curve_Tag_On)
                        {
                            x2 = (x + x2) * 0.5f;
                            y2 = (y + y2) * 0.5f;
                        }

                        shape.startNewSubPath (x2, y2);
                    }
                    else
                    {
                        shape.startNewSubPath (x, y);
                    }
                }

                if (tag == FT_Curve_Tag_On)
                {
                    if (p != startPoint)
                        shape.lineTo (x, y);
                }
                else if (tag == FT_Curve_Tag_Conic)
                {
                    // The last point's neighbour is the first, which closes the curve.
                    const int next = p == endPoint ? startPoint : p + 1;
                    auto x2 = px (next);
                    auto y2 = py (next);

                    if (FT_CURVE_TAG (tags[next]) == FT_Curve_Tag_Conic)
                    {
                        // Two control points in a row imply a curve point halfway between them: 0
                        // and 100 give 50.
                        x2 = (x + x2) * 0.5f;
                        y2 = (y + y2) * 0.5f;
                    }
                    else
                    {
                        // The next point is this curve's end and is already used.
                        ++p;
                    }

                    shape.quadraticTo (x, y, x2, y2);
                }
                else if (tag == FT_Curve_Tag_Cubic)
                {
                    const int next1 = p + 1;
                    // The end point wraps to the start when the second control point is the
                    // contour's last.
                    const int next2 = p == endPoint - 1 ? startPoint : p + 2;

                    // Testing p first keeps next1 within the contour. A malformed cubic rejects
                    // the whole glyph.
                    if (p >= endPoint || FT_CURVE_TAG (tags[next1]) != FT_Curve_Tag_Cubic
                        || FT_CURVE_TAG (tags[next2]) != FT_Curve_Tag_On)
                        return false;

                    shape.cubicTo (x, y, px (next1), py (next1), px (next2), py (next2));
                    // With the loop's own step, this passes both control points and the end.
                    p += 2;
                }
            }

            shape.closeSubPath();
        }

        return true;
    }

    FT_Library library;
    FT_Face face;
    juce::MemoryBlock faceData;
    // Every character tried, with its glyph index (0: not in the font's character map).
    std::unordered_map<juce::juce_wchar, FT_UInt> met;
    std::vector<std::pair<juce::juce_wchar, FT_UInt>> loadedGlyphs;
};
} // namespace

// Returns null if FreeType cannot start or cannot read the font; otherwise the typeface owns all
// it needs, and data may go.
juce::Typeface::Ptr createLazyKerningTypeface (const void* data, size_t size)
{
    FT_Library library = nullptr;

    if (FT_Init_FreeType (&library) != 0)
        return nullptr;

    // The face reads its bytes where they lie for as long as it lives: a copy of its own, as JUCE's.
    juce::MemoryBlock bytes (data, size);
    FT_Face face = nullptr;

    if (FT_New_Memory_Face (library, (const FT_Byte*) bytes.getData(), (FT_Long) bytes.getSize(), 0, &face) != 0)
    {
        FT_Done_FreeType (library);
        return nullptr;
    }

    // Without a Unicode map the first one serves, so character codes may then find other glyphs or
    // none.
    if (FT_Select_Charmap (face, FT_ENCODING_UNICODE) != 0 && face->num_charmaps > 0)
        FT_Set_Charmap (face, face->charmaps[0]);

    // Moving the block hands over its heap memory without copying, so the address the face reads
    // from stays valid.
    return new LazyKerningTypeface (library, face, std::move (bytes));
}
#endif
