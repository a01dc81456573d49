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
 #include <sys/sysmacros.h>
 #include <sys/vfs.h>
#endif

#if defined(__APPLE__)
 #include <copyfile.h>
 #include <sys/clonefile.h>
 #include <sys/mount.h>
#endif

namespace platformFiles
{
namespace
{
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

/** The names in an open folder (see readNames); the descriptor stays open and untouched. */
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

void closeKeepingError (int fd);

// Deeper than any bundle; bounds the descriptors a walk holds open at once. The check before a
// replacement (canReplace) and the deletion walk share it: a tree that passes the check can be deleted.
constexpr int maxDepth = 128;

Identity identityOfStat (const struct stat& info)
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

/** The mount an open folder lies on. The device number alone misses a bind mount of the same file
    system, whose entries a walk would take for its own: Linux names each mount (statx, or the mount id
    that name_to_handle_at reports on kernels before 5.8), macOS each volume by its id and mount point. */
struct Mount
{
    dev_t device = 0;
    bool hasId = false;
    unsigned long long id = 0;
#if defined(__APPLE__)
    fsid_t volume{};
    char mountPoint[sizeof (((struct statfs*) nullptr)->f_mntonname)] = {};
#endif
};

/** An open folder's identity and the mount it lies on: one statx on Linux where the kernel names
    mounts, fstat with the fallbacks elsewhere. */
bool describe (int fd, struct stat& info, Mount& mount)
{
    mount.hasId = false;

#if defined(__linux__)
    const unsigned int wanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO;
    struct statx extended;

    if (statx (fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, wanted | STATX_MNT_ID, &extended) == 0
        && (extended.stx_mask & wanted) == wanted)
    {
        info = {};
        info.st_mode = extended.stx_mode;
        info.st_uid = extended.stx_uid;
        info.st_ino = extended.stx_ino;
        info.st_dev = makedev (extended.stx_dev_major, extended.stx_dev_minor);
        mount.device = info.st_dev;

        if ((extended.stx_mask & STATX_MNT_ID) != 0)
        {
            mount.hasId = true;
            mount.id = extended.stx_mnt_id;
            return true;
        }
    }
    else if (fstat (fd, &info) != 0)
    {
        return false;
    }

    mount.device = info.st_dev;

    // Kernels before 5.8: the mount id that name_to_handle_at reports (none where the file system has no handles).
    alignas (struct file_handle) unsigned char buffer[sizeof (struct file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<struct file_handle*> (buffer);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;

    if (name_to_handle_at (fd, "", handle, &mountId, AT_EMPTY_PATH) == 0)
    {
        mount.hasId = true;
        mount.id = (unsigned long long) mountId;
    }
#else
    if (fstat (fd, &info) != 0)
        return false;

    mount.device = info.st_dev;
 #if defined(__APPLE__)
    struct statfs volume;

    if (fstatfs (fd, &volume) != 0)
        return false;

    mount.volume = volume.f_fsid;
    memcpy (mount.mountPoint, volume.f_mntonname, sizeof (mount.mountPoint));
    mount.mountPoint[sizeof (mount.mountPoint) - 1] = 0;
 #endif
#endif

    return true;
}

bool mountOf (int fd, Mount& out)
{
    struct stat info;
    return describe (fd, info, out);
}

bool sameMount (const Mount& a, const Mount& b)
{
    if (a.device != b.device)
        return false;

#if defined(__APPLE__)
    return memcmp (&a.volume, &b.volume, sizeof (fsid_t)) == 0 && strcmp (a.mountPoint, b.mountPoint) == 0;
#else
    return ! (a.hasId && b.hasId) || a.id == b.id;
#endif
}

/** The open folder's identity, when it lies on the given mount (a frame of its own, so that the
    recursion holds no Mount per level). */
bool describeOnMount (int fd, struct stat& info, const Mount& mount)
{
    Mount here;
    return describe (fd, info, here) && sameMount (here, mount);
}

/** Opens the folder at name for a walk: never through a link, never blocking on what was put there
    since the look, and only when it is still the folder looked at, this user's, on the walk's mount. */
int openWalkedFolder (int folder, const char* name, const struct stat& looked, const Mount& mount)
{
    const int fd = openat (folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return -1;

    struct stat opened;

    if (! describeOnMount (fd, opened, mount) || opened.st_ino != looked.st_ino || opened.st_dev != looked.st_dev
        || opened.st_uid != geteuid())
    {
        closeKeepingError (fd);
        errno = EXDEV;
        return -1;
    }

    return fd;
}

bool removeWithin (int folder, const char* name, const Mount& mount, int depth)
{
    struct stat info;

    // The first look never follows a link: a link is removed as what it is, dangling or not.
    if (fstatat (folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;

    // Another user's entry, or a file system mounted inside the tree, is not ours to delete.
    if (info.st_uid != geteuid() || info.st_dev != mount.device)
        return false;

    if (! S_ISDIR (info.st_mode))
        return unlinkat (folder, name, 0) == 0 || errno == ENOENT;

    if (depth >= maxDepth)
        return false;

    const int fd = openWalkedFolder (folder, name, info, mount);

    if (fd < 0)
    {
        // Swapped for a link or a file since the look: that is removed as what it is, never followed.
        if (errno == ELOOP || errno == ENOTDIR)
            return fstatat (folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && ! S_ISDIR (info.st_mode)
                   && info.st_uid == geteuid() && unlinkat (folder, name, 0) == 0;

        return errno == ENOENT;
    }

    Names names;
    bool ok = listFolderAt (fd, names);

    for (size_t i = 0; ok && i < names.count; ++i)
        ok = removeWithin (fd, names.names[i], mount, depth + 1);

    close (fd);

    // The name must still be the folder just emptied: a folder put there meanwhile stays.
    struct stat now;
    return ok && fstatat (folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == info.st_dev
           && now.st_ino == info.st_ino && unlinkat (folder, name, AT_REMOVEDIR) == 0;
}

/** True when removeWithin would delete the entry whole, by the same looks and rules, and each folder
    in it can be emptied by this user. */
bool removableWithin (int folder, const char* name, const Mount& mount, int depth)
{
    struct stat info;

    if (fstatat (folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != geteuid() || info.st_dev != mount.device)
        return false;

    if (! S_ISDIR (info.st_mode))
        return true;

    if (depth >= maxDepth)
        return false;

    const int fd = openWalkedFolder (folder, name, info, mount);

    if (fd < 0)
        return false;

    Names names;
    bool ok = faccessat (fd, ".", R_OK | W_OK | X_OK, 0) == 0 && listFolderAt (fd, names);

    for (size_t i = 0; ok && i < names.count; ++i)
        ok = removableWithin (fd, names.names[i], mount, depth + 1);

    close (fd);
    return ok;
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

    return identityOfStat (info);
}

bool ownedByUser (const Identity& item)
{
    return item.kind != Kind::absent && item.kind != Kind::unknown && item.owner == geteuid();
}

bool renameAt (int folder, const char* from, const char* to)
{
    return renameat (folder, from, folder, to) == 0;
}

bool renameAtExclusive (int folder, const char* from, const char* to)
{
#if defined(__APPLE__)
    if (renameatx_np (folder, from, folder, to, RENAME_EXCL) == 0)
        return true;
#elif defined(__linux__)
    if (renameat2 (folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return true;
#else
    errno = ENOSYS;
#endif

    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return false;

    // No exclusive rename on this file system: the check leaves a window, which the one-step form closes.
    struct stat info;

    if (fstatat (folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0)
    {
        errno = EEXIST;
        return false;
    }

    return errno == ENOENT && renameAt (folder, from, to);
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

Identity identityOf (int fd)
{
    struct stat info;

    if (fstat (fd, &info) != 0)
    {
        Identity missing;
        missing.kind = Kind::unknown;
        return missing;
    }

    return identityOfStat (info);
}

int openFolderAt (int folder, const char* name)
{
    return openat (folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int openFolderBelow (int folder, const std::string& relative)
{
    int current = openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    for (size_t start = 0; current >= 0 && start < relative.size();)
    {
        const auto slash = std::min (relative.find ('/', start), relative.size());
        const int next = openFolderAt (current, relative.substr (start, slash - start).c_str());
        closeKeepingError (current);
        current = next;
        start = slash + 1;
    }

    return current;
}

int makeFolderAt (int folder, const char* name, bool othersMayWrite)
{
    if (mkdirat (folder, name, 0777) != 0)
        return -1;

    const int fd = openFolderAt (folder, name);

    if (fd < 0 || ! othersMayWrite)
        return fd;

    // Another user who can write the folder may have put something else at the name between the two
    // calls; no one else can make an empty folder of this user's.
    struct stat info;
    std::vector<std::string> names;

    if (fstat (fd, &info) != 0 || ! listNamesAt (fd, names))
    {
        // The call's own error: a full disk must still read as one.
        const int error = errno;
        close (fd);
        errno = error;
        return -1;
    }

    if (info.st_uid != geteuid() || ! names.empty())
    {
        close (fd);
        errno = EEXIST;
        return -1;
    }

    return fd;
}

int createFileIn (int folder, const char* name, mode_t mode)
{
    return openat (folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

OpenedFile openFileAt (int folder, const char* name)
{
    OpenedFile file;
    file.fd = openat (folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info;

    if (file.fd < 0)
        return file;

    if (fstat (file.fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        close (file.fd);
        file.fd = -1;
        errno = EINVAL;
        return file;
    }

    file.identity = identityOfStat (info);
    file.mode = (mode_t) (info.st_mode & 07777);
    return file;
}

bool listNamesAt (int folder, std::vector<std::string>& names)
{
    Names listed;

    if (! listFolderAt (folder, listed))
        return false;

    names.assign (listed.names, listed.names + listed.count);
    return true;
}

namespace
{
/** A new file of name in an open folder with the bytes of the open file in; its descriptor, or -1. */
int copyInto (int in, int folder, const char* name, mode_t mode)
{
#if defined(__APPLE__)
    // macOS has no copy_file_range; fclonefileat and fcopyfile take descriptors as well, so no path is
    // looked up here either. A clone where the volume has them (APFS); fclonefileat makes a new name,
    // never one through a link.
    if (fclonefileat (in, folder, name, 0) == 0)
    {
        // Opened again by its name, so checked to be this user's single-linked file: the folder is the
        // run's own, but may be writable by its group.
        const int out = openat (folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat info;

        if (out >= 0 && (fstat (out, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != geteuid() || info.st_nlink != 1))
        {
            close (out);
            errno = EEXIST;
            return -1;
        }

        return out;
    }

    if (errno != ENOTSUP && errno != EXDEV && errno != ENOSYS && errno != EINVAL)
        return -1;

    const int out = createFileIn (folder, name, mode);

    if (out >= 0 && fcopyfile (in, out, nullptr, COPYFILE_DATA) != 0)
    {
        closeKeepingError (out);
        return -1;
    }

    return out;
#else
    const int out = createFileIn (folder, name, mode);

    if (out >= 0 && ! copyFileData (in, out))
    {
        closeKeepingError (out);
        return -1;
    }

    return out;
#endif
}

/** Copies the file at name in the open folder from into a new file of that name in to, with the bits
    given, and hands it to the batch. */
bool copyFileAt (int from, const char* name, int to, const char* copyName, bool executable, FlushBatch& batch,
                 const std::string& path, Identity* made)
{
    const auto in = openFileAt (from, name);

    if (in.fd < 0)
        return false;

    const auto mode = in.mode;
    const int out = copyInto (in.fd, to, copyName, mode);
    closeKeepingError (in.fd);

    if (out < 0)
        return false;

    // On the descriptor it was written through: a plug-in never lacks its execute bits.
    if (executable && fchmod (out, mode | 0111) != 0)
    {
        closeKeepingError (out);
        return false;
    }

    if (made != nullptr)
        *made = identityOf (out);

    batch.add (out, path.c_str());
    return true;
}

std::vector<std::string> segmentsOf (const std::string& path)
{
    std::vector<std::string> segments;

    for (size_t start = 0; start <= path.size();)
    {
        const auto slash = std::min (path.find ('/', start), path.size());
        segments.push_back (path.substr (start, slash - start));
        start = slash + 1;
    }

    return segments;
}
} // namespace

bool copyListed (int fromFolder, const std::string& source, int toFolder, const char* copy, bool isFolder,
                 std::vector<CopiedFile> files, FlushBatch& batch, Identity& made, const std::string& copyPath)
{
    if (! isFolder)
    {
        if (files.size() != 1 || ! files.front().path.empty())
        {
            errno = EINVAL;
            return false;
        }

        const auto slash = source.rfind ('/');
        const int from = openFolderBelow (fromFolder, slash == std::string::npos ? std::string() : source.substr (0, slash));

        if (from < 0)
            return false;

        const bool copied = copyFileAt (from, source.substr (slash + 1).c_str(), toFolder, copy, files.front().executable,
                                        batch, copyPath, &made);
        closeKeepingError (from);
        return copied;
    }

    // Name by name, so that each folder's files are copied while it is open and it is handed to the
    // batch once all its entries exist: only the folders on the way to one file are open at a time.
    std::sort (files.begin(), files.end(), [] (const CopiedFile& a, const CopiedFile& b)
               { return segmentsOf (a.path) < segmentsOf (b.path); });

    struct Level
    {
        std::string name;
        int from, to;
    };

    std::vector<Level> open;
    const int root = openFolderBelow (fromFolder, source);

    if (root < 0)
        return false;

    const int rootCopy = makeFolderAt (toFolder, copy);

    if (rootCopy < 0)
    {
        closeKeepingError (root);
        return false;
    }

    made = identityOf (rootCopy);
    open.push_back ({ {}, root, rootCopy });

    auto pathOfLevels = [&open, &copyPath] (size_t count)
    {
        auto path = copyPath;

        for (size_t i = 1; i < count; ++i)
            path += "/" + open[i].name;

        return path;
    };

    // A folder left behind for good: flushed with the rest once all its entries are made.
    auto leave = [&open, &batch, &pathOfLevels]
    {
        close (open.back().from);
        batch.add (open.back().to, pathOfLevels (open.size()).c_str());
        open.pop_back();
    };

    bool ok = true;

    for (const auto& file : files)
    {
        const auto segments = segmentsOf (file.path);
        const size_t folders = segments.size() - 1;
        size_t common = 0;

        while (common + 1 < open.size() && common < folders && open[common + 1].name == segments[common])
            ++common;

        while (open.size() > common + 1)
            leave();

        for (size_t i = common; ok && i < folders; ++i)
        {
            const int from = openFolderAt (open.back().from, segments[i].c_str());
            const int to = from >= 0 ? makeFolderAt (open.back().to, segments[i].c_str()) : -1;

            if (to < 0)
            {
                if (from >= 0)
                    closeKeepingError (from);

                ok = false;
                break;
            }

            open.push_back ({ segments[i], from, to });
        }

        ok = ok && copyFileAt (open.back().from, segments.back().c_str(), open.back().to, segments.back().c_str(), file.executable, batch, pathOfLevels (open.size()) + "/" + segments.back(), nullptr);

        if (! ok)
            break;
    }

    while (ok && ! open.empty())
        leave();

    for (; ! open.empty(); open.pop_back())
    {
        closeKeepingError (open.back().from);
        closeKeepingError (open.back().to);
    }

    return ok;
}

bool removeHeldFolder (int parent, const char* name, int held)
{
    std::vector<std::string> names;
    bool ok = listNamesAt (held, names);

    for (const auto& child : names)
        ok = removeAt (held, child.c_str()) && ok;

    // Moved away by someone who can write the parent: emptied where it went, and the name, now another
    // item, left alone.
    const auto ours = identityOf (held);
    const auto there = identityAt (parent, name);

    if (! there.sameItem (ours) || there.device != ours.device)
        return ok;

    return ok && unlinkat (parent, name, AT_REMOVEDIR) == 0;
}
bool removeAt (int folder, const char* name)
{
    // The folder's own mount: an item that is itself a mount point is not ours to empty either.
    Mount mount;
    return mountOf (folder, mount) && removeWithin (folder, name, mount, 0);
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

bool canReplace (const char* path)
{
    char* parent = parentOf (path);

    if (parent == nullptr)
        return false;

    const char* slash = strrchr (path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    const int folder = openFolder (parent);
    free (parent);

    if (folder < 0)
        return false;

    // Another user's item where this run's goes is never replaced, whatever the folder allows; a
    // folder is replaced only when the deletion walk can later delete it whole.
    Mount mount;
    const bool ok = *name != 0 && faccessat (folder, ".", W_OK | X_OK, 0) == 0 && mountOf (folder, mount)
                    && removableWithin (folder, name, mount, 0);
    close (folder);

    return ok && kindOf (path) != Kind::other;
}
} // namespace platformFiles
