#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** text broken into lines of at most width for font, joined by line breaks: one line when it fits,
    else as many as it needs plus a margin for uneven words, each filled up to about an equal share
    of the text and then to the end of its word (a line more where the last would not fit). That is
    how JUCE 7 balances a label's text; JUCE 8 fills lines greedily, so the wizard breaks its texts
    itself, the same on both. */
juce::String balancedLines (const juce::String& text, const juce::Font& font, float width);
