#pragma once

#include <memory>
#include <stddef.h>
#include <string>

namespace nativeInstaller
{
/** A SHA-256 fed piece by piece, so that bytes are hashed as they are written instead of being read back. */
class Sha256
{
public:
    Sha256();
    ~Sha256();

    /** False when the digest library fails; the digest is then empty. */
    bool update (const void* data, size_t size);

    /** 64 lower-case hex digits, or an empty string after any failure. Call once. */
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state;

    Sha256 (const Sha256&) = delete;
    Sha256& operator= (const Sha256&) = delete;
};

/** The SHA-256 of the file's whole content as 64 lower-case hex digits, or an empty string when the file
    cannot be opened or read. The path is UTF-8. */
std::string sha256OfPath (const char* path);

/** The same for the rest of an open regular file, read from where its offset is; the descriptor stays open. */
std::string sha256OfDescriptor (int fd);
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
