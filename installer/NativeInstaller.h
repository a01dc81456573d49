#pragma once

#include <juce_core/juce_core.h>

namespace nativeInstaller
{
/** Installs the embedded payload with the VST3 bundle going into vst3Folder; true once all four
    items are in place and verified, false after any failure, with every target put back. */
bool install (const juce::String& vst3Folder);

/** The same transaction for any payload archive held in memory. */
bool installPayload (const void* payload, size_t payloadSize, const juce::String& vst3Folder);
} // namespace nativeInstaller
