#include "FileIdentity.h"
#include "internal/FileHelpers.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platformFiles
{
using detail::identityOfStat;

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

bool ownedByUser (const Identity& item)
{
    return item.kind != Kind::absent && item.kind != Kind::unknown && item.owner == geteuid();
}
} // namespace platformFiles
