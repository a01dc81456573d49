#pragma once

#include <juce_graphics/juce_graphics.h>

/** Where the brand mark lands in area: its 2048 x 426 artwork frame scaled to fit, proportions
    kept, and centred. */
juce::AffineTransform brandMarkTransform (juce::Rectangle<int> area);

/** Fills the brand mark into area in 0xff00bedc, which stays the context's colour afterwards. */
void drawSenvarLogo (juce::Graphics& g, juce::Rectangle<int> area);
