#include "NativeInstaller.h"
#include "FileDigest.h"
#include "HeldSignals.h"
#include "Locations.h"
#include "PlatformFiles.h"
#include "Recovery.h"
#include "SafePath.h"
#include "TransactionLock.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

// The build chooses (INSTALLER_INFLATER): ISA-L where the system packages it, else zlib through
// juce::ZipFile, as on a Mac.
#if ! defined(INSTALLER_INFLATES_WITH_ISAL)
 #error "INSTALLER_INFLATES_WITH_ISAL comes from the build (installer_inflate_isal or installer_inflate_zlib)"
#elif INSTALLER_INFLATES_WITH_ISAL
 #include <isa-l/igzip_lib.h>
#endif

namespace nativeInstaller
{
namespace
{
const juce::String stagingPrefix ("SENVAR-Native-");
const juce::String manifestName ("manifest.json");
const juce::String vst3Bundle ("VST3/Torvel Quenix Lite.vst3");
const juce::String auBundle ("AU/Torvel Quenix Lite.component");
const juce::String instructions ("Documents/Instructions");
const juce::String notices ("Documents/THIRD_PARTY_NOTICES.txt");
const juce::String executable ("/Contents/MacOS/Torvel Quenix Lite");
constexpr juce::int64 maxEntrySize = 200000000;
constexpr size_t chunkSize = 1 << 20;

struct Change
{
    juce::File source, target, newSibling, oldSibling;
    bool movedAside = false; // the earlier item is under oldSibling
    bool oldAtNew = false;   // the earlier item is under newSibling: exchanged, not yet renamed
    bool placed = false;
    juce::StringArray executables; // inside the item, given the execute bits before it is swapped in
};

const char* pathOf (const juce::File& f)
{
    return f.getFullPathName().toRawUTF8();
}

/** Deletes the staging folder on every way out of a run. */
struct Cleanup
{
    explicit Cleanup (const juce::File& folder)
        : stagingFolder (folder)
    {
    }

    ~Cleanup()
    {
        try
        {
            platformFiles::removeItem (pathOf (stagingFolder));
        }
        catch (...)
        {
        }
    }

    const juce::File stagingFolder;

    JUCE_DECLARE_NON_COPYABLE (Cleanup)
};

juce::String identifier()
{
    return juce::Uuid().toString();
}

bool verifyDigest (const juce::File& file, const juce::String& expected)
{
    // An unreadable file gives an empty digest, which never equals a manifest's 64 digits.
    return sha256OfFile (file) == expected;
}

bool inGroup (const juce::String& path)
{
    return path.startsWith (vst3Bundle + "/")
           || path.startsWith (instructions + "/")
           || path == notices
           || path.startsWith (auBundle + "/");
}

#if INSTALLER_INFLATES_WITH_ISAL
/** Where one entry's bytes lie in the archive, read from its central directory record and local
    header, every offset checked against the archive's size: the only part of the format read here
    besides what juce::ZipFile reads. */
struct EntryBytes
{
    const uint8_t* data = nullptr;
    size_t compressedSize = 0;
    bool deflated = false;
};

uint32_t le16 (const uint8_t* p)
{
    return (uint32_t) p[0] | (uint32_t) p[1] << 8;
}

uint32_t le32 (const uint8_t* p)
{
    return le16 (p) | le16 (p + 2) << 16;
}

/** One EntryBytes per central directory record, in the order juce::ZipFile lists them; false for an
    archive whose records do not match that list or point outside it. */
bool locateEntries (const juce::ZipFile& zip, const uint8_t* archive, size_t size, std::vector<EntryBytes>& out)
{
    constexpr size_t endRecordSize = 22, maxComment = 65535;

    if (size < endRecordSize)
        return false;

    size_t end = size - endRecordSize;

    while (le32 (archive + end) != 0x06054b50)
    {
        if (end == 0 || size - end >= endRecordSize + maxComment)
            return false;

        --end;
    }

    const auto count = (int) le16 (archive + end + 10);
    size_t at = le32 (archive + end + 16);

    if (count != zip.getNumEntries())
        return false;

    out.clear();

    for (int i = 0; i < count; ++i)
    {
        if (at > end || end - at < 46 || le32 (archive + at) != 0x02014b50)
            return false;

        const auto* record = archive + at;
        const auto method = le16 (record + 10);
        const size_t compressedSize = le32 (record + 20), uncompressedSize = le32 (record + 24);
        const size_t nameLength = le16 (record + 28);
        const size_t recordSize = 46 + nameLength + le16 (record + 30) + le16 (record + 32);
        const size_t local = le32 (record + 42);

        if (end - at < recordSize || (le16 (record + 8) & 1) != 0 || (method != 0 && method != 8)
            || (method == 0 && compressedSize != uncompressedSize))
            return false;

        const auto* entry = zip.getEntry (i);
        const auto* name = entry->filename.toRawUTF8();

        if ((juce::int64) uncompressedSize != entry->uncompressedSize || strlen (name) != nameLength
            || memcmp (name, record + 46, nameLength) != 0)
            return false;

        if (local > size || size - local < 30 || le32 (archive + local) != 0x04034b50)
            return false;

        const size_t data = local + 30 + le16 (archive + local + 26) + le16 (archive + local + 28);

        if (data > size || size - data < compressedSize)
            return false;

        out.push_back ({ archive + data, compressedSize, method == 8 });
        at += recordSize;
    }

    return true;
}

#endif

/** Hashes and writes one piece of an entry, counting the bytes against the size its record gives, so
    that an entry that inflates to more is stopped at once rather than after filling the disk. */
struct EntryWriter
{
    int fd;
    juce::int64 expectedSize;
    juce::int64 written = 0;
    Sha256 digest;

    bool put (const void* data, size_t size)
    {
        written += (juce::int64) size;
        return written <= expectedSize && digest.update (data, size) && platformFiles::writeAll (fd, data, size);
    }

    bool complete() const { return written == expectedSize; }
};

#if INSTALLER_INFLATES_WITH_ISAL
/** ISA-L's inflater, streaming into 1 MiB pieces (about twice zlib's speed on machine code). */
struct Inflater
{
    bool inflate (const EntryBytes& entry, EntryWriter& writer, uint8_t* buffer)
    {
        if (! entry.deflated)
        {
            for (size_t done = 0; done < entry.compressedSize; done += chunkSize)
                if (! writer.put (entry.data + done, std::min (chunkSize, entry.compressedSize - done)))
                    return false;

            return writer.complete();
        }

        isal_inflate_init (state.get());
        state->crc_flag = ISAL_DEFLATE; // the digest checks the content; no CRC needed
        state->next_in = const_cast<uint8_t*> (entry.data);
        state->avail_in = (uint32_t) entry.compressedSize;

        for (;;)
        {
            state->next_out = buffer;
            state->avail_out = (uint32_t) chunkSize;

            if (isal_inflate (state.get()) != ISAL_DECOMP_OK)
                return false;

            const auto produced = chunkSize - state->avail_out;

            if (produced > 0 && ! writer.put (buffer, produced))
                return false;

            if (state->block_state == ISAL_BLOCK_FINISH)
                return writer.complete();

            // No output although there was room: the stream ends before its last block.
            if (produced == 0)
                return false;
        }
    }

    // 87 KB: kept off the stack of the wizard's worker thread.
    std::unique_ptr<inflate_state> state{ new inflate_state() };
};
#endif

/** Writes every entry into the staging folder as a regular file, in 1 MiB writes, and gives each
    entry's SHA-256, taken from the bytes as they are written, so that the staged files need not be
    read back for the manifest check. Staged files are not flushed: they are deleted within the run,
    and only their flushed copies beside the targets are what a finished install promises (flushing
    them too doubled the time of an install). */
bool extract (juce::ZipFile& zip, const void* payload, size_t payloadSize, const juce::File& stagingFolder,
              std::map<juce::String, std::string>& digests)
{
    juce::HeapBlock<uint8_t> buffer (chunkSize);
    juce::StringArray madeFolders;

#if INSTALLER_INFLATES_WITH_ISAL
    std::vector<EntryBytes> located;

    if (! locateEntries (zip, static_cast<const uint8_t*> (payload), payloadSize, located))
        return false;

    Inflater inflater;
#else
    juce::ignoreUnused (payload, payloadSize);
#endif

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        // A large payload takes a while: a stop signal need not wait for all of it.
        if (stopRequested())
            return false;

        const auto* entry = zip.getEntry (i);
        const auto name = entry->filename;

        for (int slash = name.indexOfChar ('/'); slash >= 0; slash = name.indexOfChar (slash + 1, '/'))
        {
            const auto folder = name.substring (0, slash);

            if (! madeFolders.contains (folder))
            {
                if (! platformFiles::makeFolders (pathOf (stagingFolder.getChildFile (folder)), false))
                    return false;

                madeFolders.add (folder);
            }
        }

#if ! INSTALLER_INFLATES_WITH_ISAL
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));

        if (in == nullptr)
            return false;
#endif

        EntryWriter writer{ platformFiles::createFile (pathOf (stagingFolder.getChildFile (name))), entry->uncompressedSize };

        if (writer.fd < 0)
            return false;

#if INSTALLER_INFLATES_WITH_ISAL
        bool written = inflater.inflate (located[(size_t) i], writer, buffer);
#else
        bool written = true;

        for (;;)
        {
            const auto got = in->read (buffer, (int) chunkSize);

            if (got < 0 || (got > 0 && ! writer.put (buffer, (size_t) got)))
            {
                written = false;
                break;
            }

            if (got == 0)
            {
                written = writer.complete();
                break;
            }
        }
#endif

        if (! platformFiles::closeFile (writer.fd) || ! written)
            return false;

        digests[name] = writer.digest.finish();
    }

    return true;
}

void rollback (juce::Array<Change>& changes)
{
    // Backwards: a later target may lie inside an earlier target's folder, or the reverse.
    for (int i = changes.size(); --i >= 0;)
    {
        auto& change = changes.getReference (i);
        const auto target = change.target.getFullPathName();
        const auto holder = change.movedAside ? change.oldSibling.getFullPathName()
                            : change.oldAtNew ? change.newSibling.getFullPathName()
                                              : juce::String();

        if (change.placed && holder.isNotEmpty()
            && platformFiles::exchange (holder.toRawUTF8(), target.toRawUTF8()) == platformFiles::Exchange::done)
        {
            // The earlier item is back in one step; the holder now has the new one.
            platformFiles::removeItem (holder.toRawUTF8());
            platformFiles::removeItem (pathOf (change.newSibling));
            continue;
        }

        if (change.placed)
            platformFiles::removeItem (target.toRawUTF8());

        const bool restored = holder.isEmpty() || platformFiles::renameItem (holder.toRawUTF8(), target.toRawUTF8());

        // Never delete the earlier item when it could not go back and still sits under the .new- name.
        if (restored || ! change.oldAtNew)
            platformFiles::removeItem (pathOf (change.newSibling));
    }
}

/** Phase 1: a flushed copy of each item beside its target; false at the first failure. The files
    and folders inside are flushed as they are written, and the flush of the folder that holds the
    copy, last, makes them all final on the medium. */
bool prepare (juce::Array<Change>& changes, const juce::File& home)
{
    for (auto& change : changes)
    {
        const auto parent = change.target.getParentDirectory();

        if (platformFiles::kindOf (pathOf (change.source)) == platformFiles::Kind::absent
            || change.target == home
            || ! platformFiles::makeFolders (pathOf (parent), true)
            || ! platformFiles::copyItem (pathOf (change.source), pathOf (change.newSibling)))
            return false;

        // A target never holds a plug-in without its execute bits.
        for (const auto& path : change.executables)
            if (! platformFiles::addExecuteBits (pathOf (change.newSibling.getChildFile (path))))
                return false;

        if (! platformFiles::flushPath (pathOf (parent), true))
            return false;
    }

    return true;
}

/** Phase 2: each new item takes its target's place; the folders that changed are flushed. */
bool swap (juce::Array<Change>& changes)
{
    for (auto& change : changes)
    {
        const auto target = change.target.getFullPathName();
        const auto newSibling = change.newSibling.getFullPathName();
        const auto kind = platformFiles::kindOf (target.toRawUTF8());

        if (kind == platformFiles::Kind::absent)
        {
            if (! platformFiles::renameItem (newSibling.toRawUTF8(), target.toRawUTF8()))
                return false;

            change.placed = true;
            continue;
        }

        if (kind != platformFiles::Kind::file && kind != platformFiles::Kind::folder && kind != platformFiles::Kind::link)
            return false;

        const auto exchanged = platformFiles::exchange (newSibling.toRawUTF8(), target.toRawUTF8());

        if (exchanged == platformFiles::Exchange::failed)
            return false;

        if (exchanged == platformFiles::Exchange::done)
        {
            change.placed = change.oldAtNew = true;

            if (! platformFiles::renameItem (newSibling.toRawUTF8(), pathOf (change.oldSibling)))
                return false;

            change.oldAtNew = false;
            change.movedAside = true;
            continue;
        }

        // No atomic exchange on this file system: two renames, the target briefly absent.
        if (! platformFiles::renameItem (target.toRawUTF8(), pathOf (change.oldSibling)))
            return false;

        change.movedAside = true;

        if (! platformFiles::renameItem (newSibling.toRawUTF8(), target.toRawUTF8()))
            return false;

        change.placed = true;
    }

    for (const auto& change : changes)
        if (! platformFiles::flushPath (pathOf (change.target.getParentDirectory()), true))
            return false;

    return true;
}
} // namespace

bool installPayload (const void* payload, size_t payloadSize, const juce::String& vst3FolderText)
{
    // HOME, TMPDIR and the folder text are read and refused before anything is created anywhere.
    const auto locations = readLocations (vst3FolderText);

    if (payload == nullptr || ! locations.has_value())
        return false;

    const auto home = locations->home;
    const auto temp = locations->temp;

    if (stopRequested())
        return false;

    // Locked while this run lives, so that another run's recovery can tell it from a dead run's.
    const LiveFolder staging (temp, stagingPrefix);
    const auto stagingFolder = staging.getFile();

    if (stagingFolder == juce::File())
        return false;

    const Cleanup cleanup (stagingFolder);

    // The archive is read where it lies; the ZipFile owns the stream.
    juce::ZipFile zip (new juce::MemoryInputStream (payload, payloadSize, false), true);
    const auto numEntries = zip.getNumEntries();

    if (numEntries < 2)
        return false;

    juce::StringArray entryNames;

    for (int i = 0; i < numEntries; ++i)
    {
        const auto* entry = zip.getEntry (i);

        if (entry == nullptr
            || ! safePath (entry->filename)
            || entryNames.contains (entry->filename)
            || entry->uncompressedSize > maxEntrySize)
            return false;

        entryNames.add (entry->filename);
    }

    if (! entryNames.contains (manifestName))
        return false;

    std::map<juce::String, std::string> digests;

    if (! extract (zip, payload, payloadSize, stagingFolder, digests))
        return false;

    // No CRC is checked on the way: every digest is checked against the manifest before anything
    // outside staging is touched.
    const auto manifest = juce::JSON::parse (stagingFolder.getChildFile (manifestName).loadFileAsString());

    if (manifest["platform"].toString() != "macos" || manifest["version"].toString() != INSTALLER_VERSION)
        return false;

    const auto* files = manifest["files"].getArray(); // null unless it is an array

    if (files == nullptr || files->size() + 1 != numEntries)
        return false;

    juce::StringArray listedPaths;

    for (const auto& file : *files)
    {
        const auto path = file["path"].toString();
        const auto digest = file["sha256"].toString();

        if (! safePath (path)
            || ! entryNames.contains (path)
            || listedPaths.contains (path)
            || digest.length() != 64
            || ! inGroup (path)
            || digests[path] != digest.toStdString())
            return false;

        listedPaths.add (path);
    }

    const auto runId = identifier();
    const auto vst3Folder = locations->vst3Folder;
    const auto componentTarget = home.getChildFile ("Library/Audio/Plug-Ins/Components/Torvel Quenix Lite.component");
    const auto supportFolder = home.getChildFile ("Library/Application Support/SENVAR/TORVEL QUENIX Lite");

    juce::Array<Change> changes;

    auto addChange = [&] (const juce::String& relativePath, const juce::File& target)
    {
        Change change;
        change.source = stagingFolder.getChildFile (relativePath);
        change.target = target;
        change.newSibling = target.getSiblingFile (target.getFileName() + ".new-" + runId);
        change.oldSibling = target.getSiblingFile (target.getFileName() + ".old-" + runId);
        changes.add (change);
    };

    addChange (vst3Bundle, vst3Folder.getChildFile ("Torvel Quenix Lite.vst3"));
    addChange (auBundle, componentTarget);
    addChange (instructions, supportFolder.getChildFile ("Instructions"));
    addChange (notices, supportFolder.getChildFile ("THIRD_PARTY_NOTICES.txt"));

    if (stopRequested())
        return false;

    // Every run that shares a target folder with this one waits here until this one has ended.
    const TargetLock lock ({ vst3Folder, componentTarget.getParentDirectory(), supportFolder });

    // The last moment at which a stop signal ends the run with no target touched; from here on
    // it takes effect once the transaction has ended.
    if (! lock.isHeld() || stopRequested())
        return false;

    juce::Array<juce::File> targets;

    for (const auto& change : changes)
        targets.add (change.target);

    recoverInterruptedRuns (targets, temp, stagingPrefix, stagingFolder);

    auto isExecutable = [] (const juce::String& path)
    {
        return path == vst3Bundle + executable || path == auBundle + executable;
    };

    for (const auto& file : *files)
    {
        const auto path = file["path"].toString();

        if (isExecutable (path))
            changes.getReference (path.startsWith (vst3Bundle) ? 0 : 1).executables.add (executable.substring (1));
    }

    auto installedFile = [&] (const juce::String& path)
    {
        if (path.startsWith ("VST3/"))
            return vst3Folder.getChildFile (path.substring (5));

        if (path.startsWith ("AU/"))
            return componentTarget.getParentDirectory().getChildFile (path.substring (3));

        return supportFolder.getChildFile (path.substring (10));
    };

    // Refused before anything is touched: an item this user could not move aside, or whose folders
    // could not be emptied, would leave an .old- copy behind for good; sockets, FIFOs and devices
    // are not ours to replace.
    for (const auto& change : changes)
    {
        const auto target = pathOf (change.target);
        const auto kind = platformFiles::kindOf (target);

        if (kind != platformFiles::Kind::absent
            && (kind == platformFiles::Kind::other || kind == platformFiles::Kind::unknown
                || ! platformFiles::canReplace (target)))
            return false;
    }

    auto verifyInstalled = [&]
    {
        for (const auto& file : *files)
        {
            const auto path = file["path"].toString();
            const auto installed = installedFile (path);

            if (! verifyDigest (installed, file["sha256"].toString()))
                return false;

            if (isExecutable (path) && ! platformFiles::hasExecuteBits (pathOf (installed)))
                return false;
        }

        return true;
    };

    try
    {
        if (! prepare (changes, home) || ! swap (changes) || ! verifyInstalled())
        {
            rollback (changes);
            return false;
        }
    }
    catch (...)
    {
        // Half-swapped targets must go back even when something throws.
        rollback (changes);
        return false;
    }

    for (const auto& change : changes)
        if (change.movedAside)
            platformFiles::removeItem (pathOf (change.oldSibling));

    return true;
}
} // namespace nativeInstaller
