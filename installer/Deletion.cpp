#include "Deletion.h"
#include "FileIdentity.h"
#include "Folders.h"
#include "internal/FileHelpers.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#if defined(__linux__)
 #include <sys/sysmacros.h>
#endif

#if defined(__APPLE__)
 #include <sys/mount.h>
#endif

namespace platformFiles
{
using detail::closeKeepingError;
using detail::listFolderAt;
using detail::Names;
using detail::parentOf;

namespace
{
// Deeper than any bundle; bounds the descriptors a walk holds open at once. The check before a
// replacement (canReplace) and the deletion walk share it: a tree that passes the check can be deleted.
constexpr int maxDepth = 128;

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

/** Opens the folder that holds the item at path, with name set to the item's name within path; -1 when
    it cannot (name stays null when not even the folder's path could be made). */
int openHolderOf (const char* path, const char*& name)
{
    char* parent = parentOf (path);

    if (parent == nullptr)
        return -1;

    const char* slash = strrchr (path, '/');
    name = slash != nullptr ? slash + 1 : path;
    const int folder = openFolder (parent);
    free (parent);
    return folder;
}
} // namespace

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
    const char* name = nullptr;
    const int folder = openHolderOf (path, name);

    if (folder < 0)
        return name != nullptr && errno == ENOENT;

    const bool removed = *name != 0 && removeAt (folder, name);
    close (folder);
    return removed;
}

bool canReplace (const char* path)
{
    const char* name = nullptr;
    const int folder = openHolderOf (path, name);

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
