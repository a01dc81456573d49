#pragma once

#include <juce_core/juce_core.h>

/** Runs an install from an argument string in the installer's command-line syntax.
    Returns 0 installed, 2 refused (no "/ACCEPTLICENSE"), 3 failed. Blocks until done. */
int backend (const juce::String& arguments);

namespace nativeInstaller
{
/** The folder text of the last "/VST3DIR=" token, without its quotes; empty when there is none. */
juce::String vst3FolderFromArguments (const juce::String& arguments);
} // namespace nativeInstaller
