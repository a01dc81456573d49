#pragma once

#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

/** What makes written files and folders durable before anything publishes them. */

namespace platformFiles
{
/** Flushes an open file or folder to the drive (fsync). */
bool flush (int fd);

/** Opens a file or folder (following a final link) and flushes it. With toMedium set, the drive's own
    write cache is emptied too, which makes every earlier flush on that volume final: on macOS fsync
    stops short of that, so this is F_FULLFSYNC there (plain fsync where a volume refuses it). The open
    cannot block: a FIFO put at the path fails the flush. */
bool flushPath (const char* path, bool toMedium = false);

/** Flushes an open folder's entries (fsync). With toMedium set, the drive's own write cache is emptied
    too, as flushPath does (F_FULLFSYNC on macOS). */
bool flushFolder (int folder, bool toMedium = false);

/** The files and folders one phase wrote, flushed before anything publishes them, each through a
    descriptor the run opened when it wrote it (never a path opened again, which another user may have
    turned into a FIFO meanwhile). Where one flush of the whole file system does what a flush of each
    does (syncfs on Linux's local journalling file systems), each file system is flushed once, at the
    end; elsewhere each is flushed as it is added (fsync), and on macOS the drive's own cache is emptied
    once per volume at the end (F_FULLFSYNC), which makes every one of those flushes final. A phase thus
    holds one descriptor per file system, however many files it writes. */
class FlushBatch
{
public:
    /** With wholeFileSystems off, each item is flushed on its own everywhere: for a few small files, one
        flush of a busy file system writes out far more than they are. */
    explicit FlushBatch (bool wholeFileSystems = true)
        : mayFlushWhole (wholeFileSystems)
    {
    }

    /** Closes what flushAll did not. */
    ~FlushBatch();

    /** A file or folder written through fd, which the batch takes over (and closes); path names it in a
        failure. Add a folder once everything in it is made: an item added twice is flushed once. A
        negative fd (a failed open) fails the batch. */
    void add (int fd, const char* path);

    /** The same for a copy of a descriptor that the caller keeps. */
    void addDuplicate (int fd, const char* path);

    /** The same for a file or folder opened now by path (following a final link: a VST3 folder may well
        be a link to a folder elsewhere), without waiting: anything but a file or folder fails the batch. */
    void add (const char* path);

    /** False when any flush failed, with errno kept and failedPath() naming what it acted on. */
    bool flushAll();

    const std::string& failedPath() const noexcept { return failed; }

    FlushBatch (const FlushBatch&) = delete;
    FlushBatch& operator= (const FlushBatch&) = delete;

private:
    void fail (const std::string& path);

    struct Volume
    {
        dev_t device;
        int fd;          // an item on it, for the flush of the whole volume
        bool wholeFlush; // syncfs does it all: no item of it is flushed on its own
        std::string path;
    };

    bool mayFlushWhole;
    std::vector<Volume> volumes;
    std::set<std::pair<dev_t, ino_t>> flushed; // one lookup per item: a batch may hold every file of a payload
    bool ok = true;
    int error = 0;
    std::string failed;
};
} // namespace platformFiles
