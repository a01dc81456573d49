#include "installer/internal/FileHelpers.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace platformFiles
{
namespace detail
{
char* parentOf (const char* path)
{
    const char* slash = strrchr (path, '/');

    if (slash == nullptr)
        return strdup (".");

    if (slash == path)
        return strdup ("/");

    return strndup (path, (size_t) (slash - path));
}

Names::~Names()
{
    for (size_t i = 0; i < count; ++i)
        free (names[i]);

    free (names);
}

namespace
{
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
} // namespace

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
} // namespace detail
} // namespace platformFiles
