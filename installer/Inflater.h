#pragma once

#include "Failure.h"
#include "FileDigest.h"

#include <juce_core/juce_core.h>
#include <memory>

// Which inflater the build compiles: ISA-L (1) or JUCE's zlib path (0). Set by the build; the
// fallback only serves tools that compile a source without it.
#ifndef INSTALLER_INFLATES_WITH_ISAL
 #if defined(__linux__)
  #define INSTALLER_INFLATES_WITH_ISAL 1
 #else
  #define INSTALLER_INFLATES_WITH_ISAL 0
 #endif
#endif

namespace nativeInstaller
{
/** Where one entry's bytes lie in the archive. */
struct EntryBytes
{
    const uint8_t* data = nullptr;
    size_t compressedSize = 0;
    bool deflated = false;
};

/** Hashes and writes one entry's bytes, never more than the size its record gives, so that an entry
    that inflates to more is refused before any byte past that size is written. */
class EntryWriter
{
public:
    EntryWriter (int fd, juce::String path, juce::int64 recordedSize);

    /** How many more bytes an inflater may hand over: one past the recorded size, so that an
        entry that goes on is seen. */
    size_t wanted (size_t chunk) const;

    Result put (const void* data, size_t size);

    /** Success when exactly the recorded size arrived. */
    Result complete() const;

    int getDescriptor() const noexcept { return fd; }
    std::string finishDigest() { return digest.finish(); }

private:
    int fd;
    juce::String path;
    juce::int64 expectedSize;
    juce::int64 written = 0;
    Sha256 digest;
};

/** The build's inflater: writes entries of the archive through an EntryWriter, in pieces of at most
    a chunk, and the same payload rules for either kind. One per thread: it reads only the entry's
    own bytes, so that several inflate entries of one archive at once. */
class EntryInflater
{
public:
    virtual ~EntryInflater() = default;

    /** The entry located at bytes. */
    virtual Result inflate (const EntryBytes& bytes, EntryWriter& writer, uint8_t* buffer) = 0;
};

/** The one compiled by the build (IsalInflater.cpp or ZlibInflater.cpp). */
std::unique_ptr<EntryInflater> makeInflater();

/** The size of the pieces entries are written in. */
constexpr size_t inflateChunkSize = 1 << 20;

// The same payload rules for either inflater.
namespace inflateRules
{
constexpr const char* tooLong = "entry inflates past its recorded size";
constexpr const char* tooShort = "entry ends before its recorded size";
constexpr const char* damaged = "entry's deflated data is damaged";
} // namespace inflateRules
} // namespace nativeInstaller
