#pragma once

#include <juce_core/juce_core.h>

namespace nativeInstaller
{
/** True when an archive or manifest path is relative, stays inside its folder and names no
    drive: not empty, no leading "/", no backslash, no colon, no empty, "." or ".." segment. */
bool safePath (const juce::String& path);

/** An absolute path (beginning with "/") with empty and "." segments dropped and each ".." taking
    away the segment before it, never climbing above "/"; done on the text alone, without asking
    the file system. Anything not beginning with "/" gives an empty string. */
juce::String normalisedPath (const juce::String& absolutePath);
} // namespace nativeInstaller
