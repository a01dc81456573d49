#include "Folders.h"
#include "Flushes.h"
#include "internal/FileHelpers.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace platformFiles
{
using detail::closeKeepingError;
using detail::listFolderAt;
using detail::Names;
using detail::parentOf;

int openFolder (const char* path)
{
    return open (path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

bool listNamesAt (int folder, std::vector<std::string>& names)
{
    Names listed;

    if (! listFolderAt (folder, listed))
        return false;

    names.assign (listed.names, listed.names + listed.count);
    return true;
}
} // namespace platformFiles
