#include "Flushes.h"
#include "internal/FileHelpers.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#if defined(__linux__)
 #include <linux/magic.h>
 #include <sys/vfs.h>
#endif

namespace platformFiles
{
using detail::closeChecked;
using detail::closeKeepingError;

namespace
{
/** closeChecked after a call whose result is ok: when that call failed, its errno is what the
    caller sees. */
bool closeAfter (int fd, bool ok)
{
    if (! ok)
    {
        closeKeepingError (fd);
        return false;
    }

    return closeChecked (fd);
}
} // namespace

bool flush (int fd)
{
    return fsync (fd) == 0;
}

bool flushPath (const char* path, bool toMedium)
{
    // Follows a final link: a VST3 folder may well be a link to a folder elsewhere.
    const int fd = open (path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0)
        return false;

    bool flushed = false;

#if defined(__APPLE__)
    flushed = toMedium && fcntl (fd, F_FULLFSYNC) == 0;
#else
    (void) toMedium;
#endif

    flushed = flushed || flush (fd);
    return closeAfter (fd, flushed);
}

bool flushFolder (int folder, bool toMedium)
{
#if defined(__APPLE__)
    // F_FULLFSYNC where the volume allows it, plain fsync where it refuses, as in flushPath.
    if (toMedium && fcntl (folder, F_FULLFSYNC) == 0)
        return true;
#else
    (void) toMedium;
#endif

    return flush (folder);
}

//==============================================================================
namespace
{
/** True for the file systems on which syncfs makes every file's and folder's changes durable, as fsync of
    each would: Linux's local journalling ones (and tmpfs, where neither does anything). Network, FUSE
    and FAT file systems may answer syncfs without flushing what fsync would, so they get fsync. */
bool syncfsSuffices (int fd)
{
#if defined(__linux__)
    struct statfs info;

    if (fstatfs (fd, &info) != 0)
        return false;

    switch ((unsigned long) info.f_type)
    {
        case EXT4_SUPER_MAGIC: // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            return true;
        default:
            return false;
    }
#else
    (void) fd;
    return false;
#endif
}
} // namespace

FlushBatch::~FlushBatch()
{
    for (const auto& volume : volumes)
        close (volume.fd);
}

void FlushBatch::fail (const std::string& path)
{
    if (ok)
    {
        failed = path;
        error = errno;
    }

    ok = false;
}

void FlushBatch::add (int fd, const char* path)
{
    if (fd < 0)
    {
        fail (path);
        return;
    }

    struct stat info;

    if (! ok || fstat (fd, &info) != 0)
    {
        fail (path);
        closeKeepingError (fd);
        return;
    }

    auto volume = std::find_if (volumes.begin(), volumes.end(), [&info] (const Volume& v)
                                { return v.device == info.st_dev; });
    const bool first = volume == volumes.end();

    if (first)
    {
        volumes.push_back ({ info.st_dev, fd, mayFlushWhole && syncfsSuffices (fd), path });
        volume = volumes.end() - 1;
    }

    // Each item once: a folder added again by a later phase's caller is flushed once.
    const std::pair<dev_t, ino_t> item (info.st_dev, info.st_ino);

    if (! volume->wholeFlush && flushed.count (item) == 0)
    {
        if (flush (fd))
            flushed.insert (item);
        else
            fail (path);
    }

    if (! first && ! closeChecked (fd))
        fail (path);
}

void FlushBatch::addDuplicate (int fd, const char* path)
{
    // dup, not fcntl: the copy keeps what the descriptor was opened on for anyone tracing the calls.
    const int copy = dup (fd);

    if (copy >= 0)
        fcntl (copy, F_SETFD, FD_CLOEXEC);

    add (copy, path);
}

void FlushBatch::add (const char* path)
{
    // Follows a final link: a VST3 folder may well be a link to a folder elsewhere.
    const int fd = open (path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info;

    if (fd >= 0 && (fstat (fd, &info) != 0 || ! (S_ISREG (info.st_mode) || S_ISDIR (info.st_mode))))
    {
        close (fd);
        errno = EINVAL;
        fail (path);
        return;
    }

    add (fd, path);
}

bool FlushBatch::flushAll()
{
    for (auto& volume : volumes)
    {
        if (ok)
        {
#if defined(__linux__)
            if (volume.wholeFlush && syncfs (volume.fd) != 0)
                fail (volume.path);
#elif defined(__APPLE__)
            // The drive's cache, once for every flush on this volume (plain fsync where it refuses).
            if (fcntl (volume.fd, F_FULLFSYNC) != 0 && ! flush (volume.fd))
                fail (volume.path);
#endif
        }

        if (! closeChecked (volume.fd))
            fail (volume.path);
    }

    volumes.clear();
    flushed.clear();

    if (! ok)
        errno = error;

    return ok;
}
} // namespace platformFiles
