#pragma once

#include <juce_graphics/juce_graphics.h>

#if JUCE_LINUX && JUCE_MAJOR_VERSION < 8
/** JUCE 7's FreeType typeface for font file bytes, with the kerning looked up lazily.

    JUCE 7 asks FreeType for the kerning of each glyph it loads against every character of the
    font, thousands of lookups a glyph, which made up most of the wizard's start. This one loads
    each outline exactly as JUCE 7 does and keeps a kerning pair only between characters it has
    met; every character of a string is met before the string is measured, so widths, positions
    and pixels are the same as with JUCE's own typeface. */
juce::Typeface::Ptr createLazyKerningTypeface (const void* data, size_t size);
#endif
