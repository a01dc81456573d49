#pragma once

#include <string>

namespace nativeInstaller
{
/** The SHA-256 of the file's whole content as 64 lower-case hex digits, or an empty string when the file
    cannot be opened or read. The path is UTF-8. */
std::string sha256OfPath (const char* path);
} // namespace nativeInstaller

// FileDigest.cpp is plain C++ over the system's own digest library, so that its platform branches compile
// without the framework; everything else reaches it through the juce::File form below.
#ifndef INSTALLER_FILE_DIGEST_WITHOUT_JUCE
 #include <juce_core/juce_core.h>

namespace nativeInstaller
{
/** sha256OfPath for a juce::File. */
inline juce::String sha256OfFile (const juce::File& file)
{
    return juce::String (sha256OfPath (file.getFullPathName().toRawUTF8()));
}
} // namespace nativeInstaller
#endif
