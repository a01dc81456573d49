#include "PayloadArchive.h"
#include "FileContents.h"
#include "Folders.h"
#include "InstallItems.h"
#include "OrderedWork.h"
#include "SafePath.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <sys/stat.h>
#include <unordered_map>

namespace nativeInstaller
{
namespace
{
const juce::String manifestName ("manifest.json");
constexpr juce::int64 maxEntrySize = 200000000;
// Each thread holds a 1 MiB buffer and an inflater's state; a payload's large entries are few.
constexpr int maxExtractionThreads = 4;

// Reads two bytes with no bounds check, so callers first make sure they exist. Going byte by byte
// works at odd addresses and on either byte order.
uint32_t le16 (const uint8_t* p)
{
    return (uint32_t) p[0] | (uint32_t) p[1] << 8;
}

// The bytes 50 4b 05 06 give 0x4b50 | 0x0605 << 16, which is 0x06054b50.
uint32_t le32 (const uint8_t* p)
{
    return le16 (p) | le16 (p + 2) << 16;
}

/** Where each entry's bytes lie, read from its central directory record and local header, every
    offset checked against the archive's size: the only part of the format read here besides what
    juce::ZipFile reads. One EntryBytes per record, in the order juce::ZipFile lists them. */
Result locateEntries (const juce::ZipFile& zip, const uint8_t* archive, size_t size, std::vector<EntryBytes>& out)
{
    constexpr size_t endRecordSize = 22, maxComment = 65535;

    if (size < endRecordSize)
        return payloadFailure (Step::archive, "no end of central directory record");

    size_t end = size - endRecordSize;

    while (le32 (archive + end) != 0x06054b50)
    {
        if (end == 0 || size - end >= endRecordSize + maxComment)
            return payloadFailure (Step::archive, "no end of central directory record");

        --end;
    }

    const auto count = (int) le16 (archive + end + 10);
    size_t at = le32 (archive + end + 16);

    if (count != zip.getNumEntries())
        return payloadFailure (Step::archive, "central directory does not match its records");

    out.clear();

    for (int i = 0; i < count; ++i)
    {
        const auto* entry = zip.getEntry (i);

        if (at > end || end - at < 46 || le32 (archive + at) != 0x02014b50)
            return payloadFailure (Step::archive, "central directory record outside the directory", entry->filename);

        const auto* record = archive + at;
        const auto method = le16 (record + 10);
        const size_t compressedSize = le32 (record + 20), uncompressedSize = le32 (record + 24);
        const size_t nameLength = le16 (record + 28);
        const size_t recordSize = 46 + nameLength + le16 (record + 30) + le16 (record + 32);
        const size_t local = le32 (record + 42);

        if (end - at < recordSize)
            return payloadFailure (Step::archive, "central directory record outside the directory", entry->filename);

        if ((le16 (record + 8) & 1) != 0)
            return payloadFailure (Step::archive, "encrypted entry", entry->filename);

        if (method != 0 && method != 8)
            return payloadFailure (Step::archive, "entry neither stored nor deflated", entry->filename);

        if (method == 0 && compressedSize != uncompressedSize)
            return payloadFailure (Step::archive, "stored entry with two sizes", entry->filename);

        const auto* name = entry->filename.toRawUTF8();

        if ((juce::int64) uncompressedSize != entry->uncompressedSize || strlen (name) != nameLength
            || memcmp (name, record + 46, nameLength) != 0)
            return payloadFailure (Step::archive, "central directory does not match its records", entry->filename);

        if (local > size || size - local < 30 || le32 (archive + local) != 0x04034b50)
            return payloadFailure (Step::archive, "no local header where the directory says", entry->filename);

        const size_t data = local + 30 + le16 (archive + local + 26) + le16 (archive + local + 28);

        if (data > size || size - data < compressedSize)
            return payloadFailure (Step::archive, "entry data outside the archive", entry->filename);

        out.push_back ({ archive + data, compressedSize, method == 8 });
        at += recordSize;
    }

    return {};
}

/** One entry inflated, hashed and written into the file made for it, which it closes; digest takes
    the entry's SHA-256. Relayed, the hashing and writing run beside the inflating. */
Result writeEntry (EntryInflater& inflater, uint8_t* buffer, const EntryBytes& bytes, int fd, const juce::String& name,
                   juce::int64 recordedSize, const juce::File& stagingPath, bool relayed, std::string& digest)
{
    EntryWriter writer (fd, name, recordedSize);

    if (relayed)
        writer.relay();

    const auto written = writer.settle (inflater.inflate (bytes, writer, buffer));

    // Named only in a failure: parsing the path of every entry costs more than a small entry's write.
    if (! platformFiles::closeFile (fd))
        return systemFailure (Step::extraction, "close", stagingPath.getChildFile (name).getFullPathName());

    if (written.failed())
    {
        auto failure = written.getFailure();

        if (failure.path.isEmpty())
            failure.path = name;

        return failure;
    }

    digest = writer.finishDigest();
    return {};
}
} // namespace

//==============================================================================
/** The pieces handed over and not yet hashed and written, in order, and the relay's own failure. */
struct EntryWriter::Relay
{
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<const void*, size_t>> pending;
    const void* inHand = nullptr; // the piece being hashed and written
    bool ending = false;
    std::optional<Result> failure;
    juce::HeapBlock<uint8_t> second; // the other room
    bool secondIsNext = false;
    std::thread thread;
};

//==============================================================================
EntryWriter::EntryWriter (int descriptor, juce::String entryPath, juce::int64 recordedSize)
    : fd (descriptor)
    , path (std::move (entryPath))
    , expectedSize (recordedSize)
{
}

EntryWriter::~EntryWriter()
{
    (void) settle ({});
}

bool EntryWriter::relay()
{
    try
    {
        auto made = std::make_unique<Relay>();
        made->second.malloc (inflateChunkSize);
        auto& r = *made;

        made->thread = startThreadWithoutSignals ([this, &r]
                                                  {
            std::unique_lock<std::mutex> guard (r.lock);

            for (;;)
            {
                r.changed.wait (guard, [&r] { return r.ending || ! r.pending.empty(); });

                if (r.pending.empty())
                    return;

                const auto piece = r.pending.front();
                r.pending.pop_front();
                r.inHand = piece.first;
                // After a failure the rest is only let go: one thread would have stopped there.
                const bool skipped = r.failure.has_value();
                guard.unlock();
                Result result;

                // Nothing may leave a thread's function: it would end the process.
                try
                {
                    if (! skipped)
                        result = hashAndWrite (piece.first, piece.second);
                }
                catch (...)
                {
                    result = ruleFailure (Step::extraction, "an exception left a worker thread", path);
                }

                guard.lock();
                r.inHand = nullptr;

                if (result.failed())
                    r.failure = std::move (result);

                r.changed.notify_all();
            } });

        relayed = std::move (made);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// One byte more than is still expected, so that content longer than recorded shows itself. With
// 100 expected, 90 written and a large chunk this gives 11; with all 100 written it still gives 1,
// and put refuses that byte if it comes.
size_t EntryWriter::wanted (size_t chunk) const
{
    const auto left = (juce::uint64) (expectedSize - written) + 1;
    return (size_t) std::min ((juce::uint64) chunk, left);
}

uint8_t* EntryWriter::room (uint8_t* buffer)
{
    if (relayed == nullptr)
        return buffer;

    auto& r = *relayed;
    auto* next = r.secondIsNext ? r.second.get() : buffer;
    r.secondIsNext = ! r.secondIsNext;

    // The room is free once the relay has done with what was put in it last.
    std::unique_lock<std::mutex> guard (r.lock);
    r.changed.wait (guard, [&r, next]
                    { return r.inHand != next
                             && std::none_of (r.pending.begin(), r.pending.end(), [next] (const auto& piece)
                                              { return piece.first == next; }); });
    return next;
}

Result EntryWriter::put (const void* data, size_t count)
{
    if ((juce::int64) count > expectedSize - written)
        return payloadFailure (Step::extraction, inflateRules::tooLong, path);

    written += (juce::int64) count;

    if (relayed == nullptr)
        return hashAndWrite (data, count);

    auto& r = *relayed;
    const std::lock_guard<std::mutex> guard (r.lock);

    // Inflating further is of no use once a piece has failed.
    if (r.failure.has_value())
        return *r.failure;

    r.pending.push_back ({ data, count });
    r.changed.notify_all();
    return {};
}

Result EntryWriter::hashAndWrite (const void* data, size_t count)
{
    if (! digest.update (data, count))
        return ruleFailure (Step::extraction, "digest library failed", path);

    if (! platformFiles::writeAll (fd, data, count))
        return systemFailure (Step::extraction, "write", path);

    return {};
}

// Only a shortfall can be left to find here, as put has refused any excess.
Result EntryWriter::complete() const
{
    if (written != expectedSize)
        return payloadFailure (Step::extraction, inflateRules::tooShort, path);

    return {};
}

Result EntryWriter::settle (Result inflated)
{
    if (relayed == nullptr)
        return inflated;

    {
        const std::lock_guard<std::mutex> guard (relayed->lock);
        relayed->ending = true;
        relayed->changed.notify_all();
    }

    relayed->thread.join();
    const auto ended = std::move (relayed);

    // A piece fails in the relay only once handed over, so before anything the inflater met later.
    return ended->failure.has_value() ? *ended->failure : inflated;
}

//==============================================================================
PayloadArchive::PayloadArchive (const void* payload, size_t payloadSize)
    : bytes (static_cast<const uint8_t*> (payload))
    , size (payloadSize)
    ,
    // Read where it lies; the ZipFile owns the stream.
    zip (new juce::MemoryInputStream (payload, payloadSize, false), true)
{
}

Result PayloadArchive::checkEntries()
{
    const auto numEntries = zip.getNumEntries();

    if (numEntries < 2)
        return payloadFailure (Step::archive, "fewer than two entries");

    entryNames.clear();

    for (int i = 0; i < numEntries; ++i)
    {
        const auto* entry = zip.getEntry (i);

        if (entry == nullptr)
            return payloadFailure (Step::archive, "unreadable entry");

        if (! safePath (entry->filename))
            return payloadFailure (Step::archive, "entry name breaks the path rule", entry->filename);

        if (entryNames.count (entry->filename) != 0)
            return payloadFailure (Step::archive, "two entries with one name", entry->filename);

        if (entry->uncompressedSize > maxEntrySize)
            return payloadFailure (Step::archive, "recorded size over 200000000 bytes", entry->filename);

        entryNames.insert (entry->filename);
    }

    if (entryNames.count (manifestName) == 0)
        return payloadFailure (Step::archive, "no manifest.json at the top level");

    return locateEntries (zip, bytes, size, located);
}

/** Staged files are not flushed: they are deleted within the run, and only their flushed copies
    beside the targets are what a finished install promises (flushing them too doubled the time of
    an install). */
Result PayloadArchive::extractTo (int stagingFolder, const juce::File& stagingPath, const std::function<bool()>& shouldStop)
{
    const auto numEntries = zip.getNumEntries();
    // Each entry is made here, in order; its inflating, hashing, writing and closing is a job, so that
    // independent entries (the two large executables) take a processor each.
    OrderedWork work (Step::extraction, (size_t) numEntries, maxExtractionThreads);

    // A thread's inflater and buffer, made on its first entry: one that gets none costs nothing.
    struct Tools
    {
        std::unique_ptr<EntryInflater> inflater;
        juce::HeapBlock<uint8_t> buffer;
    };

    std::vector<Tools> tools ((size_t) work.getNumWorkers());
    // A large entry's hashing and writing take a processor the work left spare, if any.
    std::atomic<int> spareProcessors{ usableProcessors() - work.getNumWorkers() };
    std::vector<std::string> taken ((size_t) numEntries);

    // Every entry is made through its folder's descriptor, staging's name never looked up again. Only
    // the folders on the way to the current entry are open (a payload may hold more folders than a
    // process may open files, 256 by default on a Mac); one made earlier is opened again from its
    // parent, never through a link, and must be the very folder made (inode and device).
    std::unordered_map<juce::String, std::pair<dev_t, ino_t>> madeFolders;

    struct OpenChain
    {
        std::vector<std::pair<juce::String, int>> folders; // from the top down

        void closeBelow (size_t count)
        {
            while (folders.size() > count)
            {
                platformFiles::closeFile (folders.back().second);
                folders.pop_back();
            }
        }

        ~OpenChain() { closeBelow (0); }
    } chain;

    // What fails here goes to the work, after every entry handed to it: an earlier entry's failure
    // is reported first, as one thread would have met it first.
    const auto walked = [&]() -> Result
    {
        for (int i = 0; i < numEntries && ! work.failed(); ++i)
        {
            // A large payload takes a while: a stop signal need not wait for all of it.
            if (shouldStop())
                return ruleFailure (Step::extraction, "stopped by a signal");

            const auto* entry = zip.getEntry (i);
            const auto name = entry->filename;
            juce::StringArray way;

            for (int slash = name.indexOfChar ('/'); slash >= 0; slash = name.indexOfChar (slash + 1, '/'))
                way.add (name.substring (0, slash));

            // The open folders that lie on this entry's way stay open; the others close.
            size_t kept = 0;

            while (kept < chain.folders.size() && (int) kept < way.size() && chain.folders[kept].first == way[(int) kept])
                ++kept;

            chain.closeBelow (kept);

            for (int level = (int) kept; level < way.size(); ++level)
            {
                const auto& folder = way[level];
                const int parent = level == 0 ? stagingFolder : chain.folders.back().second;
                const auto leaf = folder.fromLastOccurrenceOf ("/", false, false);
                const auto path = stagingPath.getChildFile (folder).getFullPathName();
                const auto made = madeFolders.find (folder);
                int fd;

                if (made == madeFolders.end())
                {
                    // Only this run writes inside staging: a name taken is an entry of this payload.
                    fd = platformFiles::makeFolderAt (parent, leaf.toRawUTF8(), false);

                    if (fd < 0)
                        return errno == EEXIST ? payloadFailure (Step::extraction, "entry that cannot be extracted", name)
                                               : systemFailure (Step::extraction, "make folder", path);

                    struct stat info;

                    if (fstat (fd, &info) != 0)
                    {
                        platformFiles::closeFile (fd);
                        return systemFailure (Step::extraction, "look at", path);
                    }

                    madeFolders[folder] = { info.st_dev, info.st_ino };
                }
                else
                {
                    fd = platformFiles::openFolderAt (parent, leaf.toRawUTF8());

                    if (fd < 0)
                        return systemFailure (Step::extraction, "open folder", path);

                    struct stat info;

                    if (fstat (fd, &info) != 0 || info.st_dev != made->second.first || info.st_ino != made->second.second)
                    {
                        platformFiles::closeFile (fd);
                        return ruleFailure (Step::extraction, "a folder made in staging is no longer there", path);
                    }
                }

                chain.folders.push_back ({ folder, fd });
            }

            const int parent = way.isEmpty() ? stagingFolder : chain.folders.back().second;
            const int fd = platformFiles::createFileIn (parent, name.fromLastOccurrenceOf ("/", false, false).toRawUTF8());

            if (fd < 0)
                return errno == EEXIST || errno == EISDIR ? payloadFailure (Step::extraction, "entry that cannot be extracted", name)
                                                          : systemFailure (Step::extraction, "create", stagingPath.getChildFile (name).getFullPathName());

            work.add ([this, &tools, &taken, &spareProcessors, &stagingPath, fd, i, name, recordedSize = entry->uncompressedSize] (int worker, bool abandoned)
                      {
                          if (abandoned)
                          {
                              platformFiles::closeFile (fd);
                              return Result();
                          }

                          auto& own = tools[(size_t) worker];

                          if (own.inflater == nullptr)
                          {
                              own.inflater = makeInflater();
                              own.buffer.malloc (inflateChunkSize);
                          }

                          const bool relayed = recordedSize >= relayedEntrySize && spareProcessors.fetch_sub (1) > 0;

                          if (recordedSize >= relayedEntrySize && ! relayed)
                              spareProcessors.fetch_add (1);

                          auto result = writeEntry (*own.inflater, own.buffer, located[(size_t) i], fd, name, recordedSize,
                                                    stagingPath, relayed, taken[(size_t) i]);

                          if (relayed)
                              spareProcessors.fetch_add (1);

                          return result; });
        }

        return {};
    }();

    // Every job done and every thread ended before anything else happens to staging.
    if (walked.failed())
        work.fail (walked);

    if (auto r = work.finish(); r.failed())
        return r;

    for (int i = 0; i < numEntries; ++i)
        digests[zip.getEntry (i)->filename] = std::move (taken[(size_t) i]);

    return {};
}

Result PayloadArchive::checkManifest (int stagingFolder, std::vector<ListedFile>& files) const
{
    // No CRC is checked on the way: every digest is checked against the manifest before anything
    // outside staging is touched.
    juce::var manifest;
    std::string text;

    if (! platformFiles::readOwnFileAt (stagingFolder, manifestName.toRawUTF8(), text, (size_t) maxEntrySize)
        || juce::JSON::parse (juce::String::createStringFromData (text.data(), (int) text.size()), manifest).failed()
        || ! manifest.isObject())
        return payloadFailure (Step::manifest, "manifest is not a JSON object");

    if (manifest["platform"].toString() != "macos")
        return payloadFailure (Step::manifest, "platform is not \"macos\"");

    if (manifest["version"].toString() != INSTALLER_VERSION)
        return payloadFailure (Step::manifest, "version is not \"" INSTALLER_VERSION "\"");

    const auto* list = manifest["files"].getArray(); // null unless it is an array

    if (list == nullptr)
        return payloadFailure (Step::manifest, "files is not an array");

    if (list->size() + 1 != zip.getNumEntries())
        return payloadFailure (Step::manifest, "files does not list every entry but the manifest");

    std::unordered_set<juce::String> listedPaths;
    bool itemListed[numInstallItems] = {};
    files.clear();

    for (const auto& file : *list)
    {
        const auto path = file["path"].toString();
        const auto digest = file["sha256"].toString();

        if (! safePath (path))
            return payloadFailure (Step::manifest, "listed path breaks the path rule", path);

        if (entryNames.count (path) == 0)
            return payloadFailure (Step::manifest, "listed path is not an entry", path);

        if (listedPaths.count (path) != 0)
            return payloadFailure (Step::manifest, "path listed twice", path);

        const auto item = itemOf (path);

        if (item < 0)
            return payloadFailure (Step::manifest, "path outside the four items", path);

        if (digest.length() != 64)
            return payloadFailure (Step::manifest, "digest is not 64 characters", path);

        // Exact text: the digests taken are lower case, and upper-case digits never match.
        const auto found = digests.find (path);

        if (found == digests.end() || found->second != digest.toStdString())
            return payloadFailure (Step::manifest, "digest differs from the content", path);

        listedPaths.insert (path);
        itemListed[item] = true;
        files.push_back ({ path, digest });
    }

    // Each item is placed whole: one with nothing in the payload cannot be.
    for (int i = 0; i < numInstallItems; ++i)
        if (! itemListed[i])
            return payloadFailure (Step::manifest, "no file of this item", installItems[i].source);

    return {};
}
} // namespace nativeInstaller
