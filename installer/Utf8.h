#pragma once

namespace nativeInstaller
{
/** True when the bytes up to the terminating zero are well-formed UTF-8: no stray continuation
    byte, no truncated or overlong sequence, no surrogate, nothing above U+10FFFF. For bytes that
    have not yet become a juce::String (arguments, environment values), so it needs no JUCE. */
bool isValidUtf8 (const char* text);
} // namespace nativeInstaller
