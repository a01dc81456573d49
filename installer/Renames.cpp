#include "Renames.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platformFiles
{
bool renameItem (const char* from, const char* to)
{
    return ::rename (from, to) == 0;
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

bool linkAt (int fromFolder, const char* from, int toFolder, const char* to)
{
    return linkat (fromFolder, from, toFolder, to, 0) == 0;
}
} // namespace platformFiles
