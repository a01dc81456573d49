#pragma once

#include <juce_core/juce_core.h>

namespace nativeInstaller
{
/** True when an archive or manifest path is relative, stays inside its folder and names no
    drive: not empty, no leading "/", no backslash, no colon, no empty, "." or ".." segment. */
bool safePath (const juce::String& path);
} // namespace nativeInstaller
