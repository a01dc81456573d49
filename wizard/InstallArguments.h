#pragma once

#include <juce_core/juce_core.h>

/** The argument string with which the wizard asks backend to install into folder: silent,
    terms accepted, the folder quoted, and "/UPDATE " first when update is set.
    The folder must hold no double quote. */
juce::String installArguments (const juce::String& folder, bool update);
