#include "FileContents.h"
#include "internal/FileHelpers.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platformFiles
{
using detail::closeChecked;
using detail::identityOfStat;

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

bool readOwnFileAt (int folder, const char* name, std::string& out, size_t maxSize, struct stat* seen)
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

    if (ok && seen != nullptr)
        *seen = info;

    return ok;
}
} // namespace platformFiles
