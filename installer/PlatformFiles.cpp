#include "PlatformFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>

#if defined(__linux__)
 #include <linux/magic.h>
 #include <sys/vfs.h>
#endif

#if defined(__APPLE__)
 #include <copyfile.h>
#endif

namespace platformFiles
{
namespace
{
/** "folder/name" in a malloc'd buffer, or null when out of memory. */
char* joined (const char* folder, const char* name)
{
    const size_t a = strlen (folder), b = strlen (name);
    auto* path = (char*) malloc (a + b + 2);

    if (path != nullptr)
    {
        memcpy (path, folder, a);
        path[a] = '/';
        memcpy (path + a + 1, name, b + 1);
    }

    return path;
}

/** The folder part of a path in a malloc'd buffer ("/" for a top-level name), or null. */
char* parentOf (const char* path)
{
    const char* slash = strrchr (path, '/');

    if (slash == nullptr)
        return strdup (".");

    if (slash == path)
        return strdup ("/");

    return strndup (path, (size_t) (slash - path));
}

struct Names
{
    char** names = nullptr;
    size_t count = 0;

    ~Names()
    {
        for (size_t i = 0; i < count; ++i)
            free (names[i]);

        free (names);
    }
};

/** Every name in a folder but "." and "..", read whole before the caller changes the folder.
    Names made only of dots ("...") are names like any other. Closes the listing. */
bool readNames (DIR* dir, Names& out)
{
    size_t capacity = 0;
    bool ok = true;

    for (;;)
    {
        errno = 0;
        const dirent* entry = readdir (dir);

        if (entry == nullptr)
        {
            ok = errno == 0;
            break;
        }

        if (strcmp (entry->d_name, ".") == 0 || strcmp (entry->d_name, "..") == 0)
            continue;

        if (out.count == capacity)
        {
            capacity = capacity == 0 ? 16 : capacity * 2;
            auto* grown = (char**) realloc (out.names, capacity * sizeof (char*));

            if (grown == nullptr)
            {
                ok = false;
                break;
            }

            out.names = grown;
        }

        out.names[out.count] = strdup (entry->d_name);

        if (out.names[out.count] == nullptr)
        {
            ok = false;
            break;
        }

        ++out.count;
    }

    closedir (dir);
    return ok;
}

bool listFolder (const char* path, Names& out)
{
    DIR* dir = opendir (path);
    return dir != nullptr && readNames (dir, out);
}

/** The same for an open folder; the descriptor stays open and untouched. */
bool listFolderAt (int folder, Names& out)
{
    // fdopendir takes over the descriptor it is given, and reads from that descriptor's offset.
    const int own = openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (own < 0)
        return false;

    DIR* dir = fdopendir (own);

    if (dir == nullptr)
    {
        close (own);
        return false;
    }

    return readNames (dir, out);
}

// Deeper than any bundle; bounds the descriptors a walk holds open at once.
constexpr int maxDepth = 128;

Identity identityOf (const struct stat& info)
{
    Identity identity;
    identity.kind = S_ISREG (info.st_mode)   ? Kind::file
                    : S_ISDIR (info.st_mode) ? Kind::folder
                    : S_ISLNK (info.st_mode) ? Kind::link
                                             : Kind::other;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.owner = info.st_uid;
    return identity;
}

bool removeWithin (int folder, const char* name, dev_t device, int depth)
{
    struct stat info;

    if (fstatat (folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;

    // Another user's entry, or a file system mounted inside the tree, is not ours to delete.
    if (info.st_uid != geteuid() || info.st_dev != device)
        return false;

    if (! S_ISDIR (info.st_mode))
        return unlinkat (folder, name, 0) == 0 || errno == ENOENT;

    if (depth >= maxDepth)
        return false;

    const int fd = openat (folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
    {
        // Swapped for a link or a file since the look: that is removed as what it is, never followed.
        if (errno == ELOOP || errno == ENOTDIR)
            return fstatat (folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && ! S_ISDIR (info.st_mode)
                   && info.st_uid == geteuid() && unlinkat (folder, name, 0) == 0;

        return errno == ENOENT;
    }

    struct stat opened;
    bool ok = fstat (fd, &opened) == 0 && opened.st_uid == geteuid() && opened.st_dev == device;
    Names names;
    ok = ok && listFolderAt (fd, names);

    for (size_t i = 0; ok && i < names.count; ++i)
        ok = removeWithin (fd, names.names[i], device, depth + 1);

    close (fd);

    // The name must still be the folder just emptied: a folder put there meanwhile stays.
    struct stat now;
    return ok && fstatat (folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev
           && now.st_ino == opened.st_ino && unlinkat (folder, name, AT_REMOVEDIR) == 0;
}

bool closeChecked (int fd)
{
    return close (fd) == 0 || errno == EINTR;
}

/** Closes a descriptor after a failed call without losing that call's errno. */
void closeKeepingError (int fd)
{
    const int error = errno;
    close (fd);
    errno = error;
}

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

#if ! defined(__APPLE__)
constexpr size_t chunkSize = 1 << 20;

bool copyFileData (int in, int out)
{
 #if defined(__linux__)
    // In-kernel copy; a file system that refuses it before the first byte gets the read/write loop.
    for (bool first = true;; first = false)
    {
        const ssize_t copied = copy_file_range (in, nullptr, out, nullptr, chunkSize, 0);

        if (copied == 0)
            return true;

        if (copied < 0)
        {
            if (errno == EINTR)
                continue;

            if (first && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
                break;

            return false;
        }
    }
 #endif

    auto* buffer = (char*) malloc (chunkSize);

    if (buffer == nullptr)
        return false;

    bool ok = true;

    for (;;)
    {
        const ssize_t got = read (in, buffer, chunkSize);

        if (got == 0)
            break;

        if (got < 0)
        {
            if (errno == EINTR)
                continue;

            ok = false;
            break;
        }

        if (! writeAll (out, buffer, (size_t) got))
        {
            ok = false;
            break;
        }
    }

    free (buffer);
    return ok;
}
#endif

bool copyFile (const char* from, const char* to, mode_t mode, bool flushIt)
{
#if defined(__APPLE__)
    // A clone where the volume has them (APFS), else a full copy; COPYFILE_CLONE never replaces `to`.
    (void) mode;

    if (copyfile (from, to, nullptr, COPYFILE_CLONE) != 0)
        return false;

    return ! flushIt || flushPath (to);
#else
    const int in = open (from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

    if (in < 0)
        return false;

    const int out = open (to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);

    if (out < 0)
    {
        closeKeepingError (in);
        return false;
    }

    const bool copied = copyFileData (in, out);
    closeKeepingError (in);

    if (! copied)
    {
        closeKeepingError (out);
        return false;
    }

    return flushIt ? finishFile (out) : closeFile (out);
#endif
}

bool emptiable (const char* folder)
{
    if (access (folder, R_OK | W_OK | X_OK) != 0)
        return false;

    Names names;

    if (! listFolder (folder, names))
        return false;

    for (size_t i = 0; i < names.count; ++i)
    {
        char* child = joined (folder, names.names[i]);

        if (child == nullptr)
            return false;

        struct stat info;
        const bool ok = lstat (child, &info) == 0 && info.st_uid == geteuid()
                        && (! S_ISDIR (info.st_mode) || emptiable (child));
        free (child);

        if (! ok)
            return false;
    }

    return true;
}
} // namespace

Kind kindOf (const char* path)
{
    struct stat info;

    if (lstat (path, &info) != 0)
        return errno == ENOENT ? Kind::absent : Kind::unknown;

    if (S_ISREG (info.st_mode))
        return Kind::file;

    if (S_ISDIR (info.st_mode))
        return Kind::folder;

    if (S_ISLNK (info.st_mode))
        return Kind::link;

    return Kind::other;
}

bool renameItem (const char* from, const char* to)
{
    return ::rename (from, to) == 0;
}

int openFolder (const char* path)
{
    return open (path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

Identity identityAt (int folder, const char* name)
{
    struct stat info;

    if (fstatat (folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    {
        Identity missing;
        missing.kind = errno == ENOENT ? Kind::absent : Kind::unknown;
        return missing;
    }

    return identityOf (info);
}

bool ownedByUser (const Identity& item)
{
    return item.kind != Kind::absent && item.kind != Kind::unknown && item.owner == geteuid();
}

bool renameAt (int folder, const char* from, const char* to)
{
    return renameat (folder, from, folder, to) == 0;
}

Exchange exchange (const char* a, const char* b)
{
#if defined(__APPLE__)
    if (renamex_np (a, b, RENAME_SWAP) == 0)
        return Exchange::done;
#elif defined(__linux__)
    if (renameat2 (AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0)
        return Exchange::done;
#else
    errno = ENOSYS;
#endif

    return errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP ? Exchange::unsupported
                                                                                         : Exchange::failed;
}

Exchange exchangeAt (int folder, const char* a, const char* b)
{
#if defined(__APPLE__)
    if (renameatx_np (folder, a, folder, b, RENAME_SWAP) == 0)
        return Exchange::done;
#elif defined(__linux__)
    if (renameat2 (folder, a, folder, b, RENAME_EXCHANGE) == 0)
        return Exchange::done;
#else
    (void) folder;
    (void) a;
    (void) b;
    errno = ENOSYS;
#endif

    return errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP ? Exchange::unsupported
                                                                                         : Exchange::failed;
}

bool flush (int fd)
{
    return fsync (fd) == 0;
}

bool flushPath (const char* path, bool toMedium)
{
    // Follows a final link: a VST3 folder may well be a link to a folder elsewhere.
    const int fd = open (path, O_RDONLY | O_CLOEXEC);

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

int createFile (const char* path)
{
    return open (path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

bool writeAll (int fd, const void* data, size_t size)
{
    const auto* bytes = (const char*) data;

    while (size > 0)
    {
        const ssize_t written = write (fd, bytes, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        bytes += written;
        size -= (size_t) written;
    }

    return true;
}

bool finishFile (int fd)
{
    return closeAfter (fd, flush (fd));
}

bool closeFile (int fd)
{
    return closeChecked (fd);
}

bool makeFolders (const char* path, bool durable)
{
    struct stat info;

    if (stat (path, &info) == 0)
    {
        errno = S_ISDIR (info.st_mode) ? 0 : ENOTDIR;
        return S_ISDIR (info.st_mode);
    }

    if (errno != ENOENT)
        return false;

    char* parent = parentOf (path);

    if (parent == nullptr)
        return false;

    bool ok = strcmp (parent, path) != 0 && makeFolders (parent, durable);

    if (ok)
    {
        if (mkdir (path, 0777) == 0)
            ok = ! durable || flushPath (parent);
        else // made meanwhile by someone else
            ok = errno == EEXIST && stat (path, &info) == 0 && S_ISDIR (info.st_mode);
    }

    const int error = errno;
    free (parent);
    errno = error;
    return ok;
}

bool copyItem (const char* from, const char* to, FlushBatch* batch)
{
    struct stat info;

    if (lstat (from, &info) != 0)
        return false;

    if (batch != nullptr)
        batch->add (to);

    if (S_ISREG (info.st_mode))
        return copyFile (from, to, info.st_mode & 07777, batch == nullptr);

    if (! S_ISDIR (info.st_mode) || mkdir (to, info.st_mode & 07777) != 0)
        return false;

    Names names;

    if (! listFolder (from, names))
        return false;

    for (size_t i = 0; i < names.count; ++i)
    {
        char* source = joined (from, names.names[i]);
        char* destination = joined (to, names.names[i]);
        const bool ok = source != nullptr && destination != nullptr && copyItem (source, destination, batch);
        free (source);
        free (destination);

        if (! ok)
            return false;
    }

    // The folder's own entries, once all of them exist.
    return batch != nullptr || flushPath (to);
}

bool removeAt (int folder, const char* name)
{
    struct stat info;

    if (fstatat (folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;

    return removeWithin (folder, name, info.st_dev, 0);
}

bool removeItem (const char* path)
{
    char* parent = parentOf (path);

    if (parent == nullptr)
        return false;

    const char* slash = strrchr (path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    const int folder = openFolder (parent);
    free (parent);

    if (folder < 0)
        return errno == ENOENT;

    const bool removed = *name != 0 && removeAt (folder, name);
    close (folder);
    return removed;
}

namespace
{
bool writeNewFileAt (int folder, const char* name, const void* data, size_t size, bool replaceLeftover)
{
    if (replaceLeftover && unlinkat (folder, name, 0) != 0 && errno != ENOENT)
        return false;

    const int fd = openat (folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd < 0)
        return false;

    const bool written = writeAll (fd, data, size);

    if (! closeFile (fd) || ! written)
    {
        unlinkat (folder, name, 0);
        return false;
    }

    return true;
}
} // namespace

bool writeFileAt (int folder, const char* name, const void* data, size_t size)
{
    return writeNewFileAt (folder, name, data, size, true);
}

bool createFileAt (int folder, const char* name, const void* data, size_t size)
{
    return writeNewFileAt (folder, name, data, size, false);
}

bool linkAt (int fromFolder, const char* from, int toFolder, const char* to)
{
    return linkat (fromFolder, from, toFolder, to, 0) == 0;
}

bool readOwnFileAt (int folder, const char* name, std::string& out, size_t maxSize)
{
    const int fd = openat (folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0)
        return false;

    struct stat info;
    bool ok = fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == geteuid()
              && (size_t) info.st_size <= maxSize;

    if (ok)
    {
        out.assign ((size_t) info.st_size, '\0');

        for (size_t done = 0; ok && done < out.size();)
        {
            const ssize_t got = read (fd, &out[done], out.size() - done);

            if (got < 0 && errno == EINTR)
                continue;

            ok = got > 0;
            done += got > 0 ? (size_t) got : 0;
        }
    }

    close (fd);
    return ok;
}

bool flushFolder (int folder)
{
    return flush (folder);
}

bool addExecuteBits (const char* path, FlushBatch* batch)
{
    const int fd = open (path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return false;

    struct stat info;
    const bool ok = fstat (fd, &info) == 0 && S_ISREG (info.st_mode)
                    && fchmod (fd, (info.st_mode & 07777) | 0111) == 0;

    if (ok && batch != nullptr)
        batch->add (path);

    return closeAfter (fd, ok && (batch != nullptr || flush (fd)));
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

void FlushBatch::add (const char* path)
{
    paths.emplace_back (path);
}

bool FlushBatch::flushAll()
{
    // In the order added (files before the folders that hold them, as a copy adds them), each once.
    std::vector<std::string> unique;
    std::unordered_set<std::string_view> seen; // a batch holds every file of a payload: no copies

    for (const auto& path : paths)
        if (seen.insert (path).second)
            unique.push_back (path);

    struct Volume
    {
        dev_t device;
        int fd;          // one open path on it, for the flush of the whole volume
        bool wholeFlush; // syncfs does it all: no path of it is flushed on its own
        std::string path;
    };

    std::vector<Volume> volumes;
    bool ok = true;

    auto fail = [this, &ok] (const std::string& path)
    {
        if (ok)
            failed = path;

        ok = false;
    };

    for (const auto& path : unique)
    {
        if (! ok)
            break;

        // Follows a final link: a VST3 folder may well be a link to a folder elsewhere.
        const int fd = open (path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info;

        if (fd < 0 || fstat (fd, &info) != 0)
        {
            fail (path);

            if (fd >= 0)
                closeKeepingError (fd);

            break;
        }

        auto volume = std::find_if (volumes.begin(), volumes.end(), [&info] (const Volume& v)
                                    { return v.device == info.st_dev; });

        if (volume == volumes.end())
        {
            volumes.push_back ({ info.st_dev, fd, mayFlushWhole && syncfsSuffices (fd), path });

            if (! volumes.back().wholeFlush && ! flush (fd))
                fail (path);

            continue;
        }

        if (! volume->wholeFlush && ! flush (fd))
            fail (path);

        if (ok)
            closeChecked (fd);
        else
            closeKeepingError (fd);
    }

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

        if (ok)
            closeChecked (volume.fd);
        else
            closeKeepingError (volume.fd);
    }

    paths.clear();
    return ok;
}

bool hasExecuteBits (const char* path)
{
    struct stat info;
    return stat (path, &info) == 0 && S_ISREG (info.st_mode) && (info.st_mode & 0111) == 0111;
}

bool canReplace (const char* path)
{
    struct stat item;

    // Another user's item where this run's goes is never replaced, whatever the folder allows.
    if (lstat (path, &item) != 0 || item.st_uid != geteuid())
        return false;

    char* parent = parentOf (path);

    if (parent == nullptr)
        return false;

    struct stat folder;
    bool ok = access (parent, W_OK | X_OK) == 0 && stat (parent, &folder) == 0;

    free (parent);

    if (! ok)
        return false;

    if (S_ISDIR (item.st_mode))
        return emptiable (path);

    return S_ISREG (item.st_mode) || S_ISLNK (item.st_mode);
}
} // namespace platformFiles
