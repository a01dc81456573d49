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
    that inflates to more is refused before any byte past that size is written. Relayed, a thread of
    its own hashes and writes each piece while the inflater fills the next: a large entry then takes
    the time of its inflating alone. */
class EntryWriter
{
public:
    EntryWriter (int fd, juce::String path, juce::int64 recordedSize);

    /** Ends the relay's thread, if any. */
    ~EntryWriter();

    /** From now on each piece is hashed and written on a thread of its own; false when none could
        be started, and the writer then goes on as it was. */
    bool relay();

    /** How many more bytes an inflater may hand over: one past the recorded size, so that an
        entry that goes on is seen. */
    size_t wanted (size_t chunk) const;

    /** Where the inflater puts its next piece of up to a chunk: its own buffer, or with a relay
        whichever of two the relay has finished with. */
    uint8_t* room (uint8_t* buffer);

    /** The next piece: in the inflater's room, or in memory that stays as it is (the archive). */
    Result put (const void* data, size_t size);

    /** Success when exactly the recorded size arrived. */
    Result complete() const;

    /** Waits for the relay to have hashed and written every piece; its failure, which comes before
        whatever the inflater met after handing the piece over, or else the inflater's result. */
    Result settle (Result inflated);

    int getDescriptor() const noexcept { return fd; }
    std::string finishDigest() { return digest.finish(); }

private:
    struct Relay;
    Result hashAndWrite (const void* data, size_t size);

    int fd;
    juce::String path;
    juce::int64 expectedSize;
    juce::int64 written = 0;
    Sha256 digest;
    std::unique_ptr<Relay> relayed;

    EntryWriter (const EntryWriter&) = delete;
    EntryWriter& operator= (const EntryWriter&) = delete;
};

/** Entries of at least this size are relayed where a processor is spare. */
constexpr juce::int64 relayedEntrySize = 4 << 20;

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
