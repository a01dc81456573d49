#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>
#include <cstdint>

namespace nativeInstaller
{
/** The SHA-256 of the file's whole content as 64 lower-case hex digits, or an empty string when the file
    cannot be opened or read. */
juce::String sha256OfFile (const juce::File& file);

// Declared here so that the tests can run every back end on one machine; the installer needs only sha256OfFile.
namespace detail
{
/** Applies the SHA-256 compression function to numBlocks consecutive 64-byte blocks. */
using BlockFunction = void (*) (uint32_t* state, const uint8_t* blocks, size_t numBlocks);

/** Plain C++, for every processor. */
void portableBlocks (uint32_t* state, const uint8_t* blocks, size_t numBlocks);

/** The back end built on the x86-64 SHA extensions, or nullptr where this build or processor has none. */
BlockFunction shaNiBlocks();

/** SHA-256 over data that arrives in pieces of any size. */
class Sha256
{
public:
    explicit Sha256 (BlockFunction blockFunction);

    void update (const void* data, size_t size);

    /** Pads the message and returns the digest as 64 lower-case hex digits; call it once, as the last call. */
    juce::String finish();

private:
    BlockFunction blocks;
    uint32_t state[8];
    uint8_t pending[64];
    size_t numPending = 0;
    uint64_t totalBytes = 0;

    JUCE_DECLARE_NON_COPYABLE (Sha256)
};
} // namespace detail
} // namespace nativeInstaller
