#include "Copies.h"
#include "FileContents.h"
#include "Folders.h"
#include "internal/FileHelpers.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#if defined(__APPLE__)
 #include <copyfile.h>
 #include <sys/clonefile.h>
#endif

namespace platformFiles
{
using detail::closeKeepingError;

namespace
{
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

/** The bytes of the open file in written into the open, empty file out. */
bool fillFile (int in, int out)
{
#if defined(__APPLE__)
    return fcopyfile (in, out, nullptr, COPYFILE_DATA) == 0;
#else
    return copyFileData (in, out);
#endif
}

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

#endif

    const int out = createFileIn (folder, name, mode);

    if (out >= 0 && ! fillFile (in, out))
    {
        closeKeepingError (out);
        return -1;
    }

    return out;
}

/** Copies the file at name in the open folder from into a new file of that name in to, with the bits
    given, and hands it to the batch; into, when given, is the open empty file to copy into instead,
    which this takes over. */
bool copyFileAt (int from, const char* name, int to, const char* copyName, bool executable, FlushBatch& batch,
                 const std::string& path, int into = -1)
{
    const auto in = openFileAt (from, name);

    if (in.fd < 0)
    {
        if (into >= 0)
            closeKeepingError (into);

        return false;
    }

    const auto mode = in.mode;
    int out = into;

    if (out < 0)
        out = copyInto (in.fd, to, copyName, mode);
    else if (! fillFile (in.fd, out))
    {
        closeKeepingError (out);
        out = -1;
    }

    closeKeepingError (in.fd);

    if (out < 0)
        return false;

    // On the descriptor it was written through: a plug-in never lacks its execute bits, and a root file
    // made for this user alone gets the bits of the file it copies.
    if ((executable || into >= 0) && fchmod (out, mode | (executable ? 0111 : 0)) != 0)
    {
        closeKeepingError (out);
        return false;
    }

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

bool removeEmptyCopyRoot (int folder, const char* name)
{
    struct stat info;

    if (fstatat (folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != geteuid())
        return false;

    // rmdir removes a folder only while it is empty.
    if (S_ISDIR (info.st_mode))
        return unlinkat (folder, name, AT_REMOVEDIR) == 0;

    return S_ISREG (info.st_mode) && info.st_size == 0 && info.st_nlink == 1 && unlinkat (folder, name, 0) == 0;
}

Identity makeCopyRoot (int folder, const char* name, bool isFolder)
{
    const int fd = isFolder ? makeFolderAt (folder, name) : createFileIn (folder, name, 0600);
    Identity made;
    made.kind = Kind::unknown;

    if (fd >= 0)
    {
        made = identityOf (fd);
        closeKeepingError (fd);
    }

    // Made but not looked at: gone again while it is empty, since no journal will know it. A name that
    // was taken (EEXIST) holds what this call did not make, and stays.
    if (made.kind == Kind::unknown && errno != EEXIST)
    {
        const int error = errno;
        removeEmptyCopyRoot (folder, name);
        errno = error;
    }

    return made;
}

int openCopyRoot (int folder, const char* name, bool isFolder, const Identity& made)
{
    const int fd = isFolder ? openFolderAt (folder, name) : openat (folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return -1;

    const auto now = identityOf (fd);

    if (! made.sameItem (now) || now.device != made.device)
    {
        close (fd);
        errno = EEXIST;
        return -1;
    }

    return fd;
}

bool copyListed (int fromFolder, const std::string& source, int copy, bool isFolder, std::vector<CopiedFile> files,
                 FlushBatch& batch, const std::string& copyPath)
{
    if (! isFolder)
    {
        if (files.size() != 1 || ! files.front().path.empty())
        {
            closeKeepingError (copy);
            errno = EINVAL;
            return false;
        }

        const auto slash = source.rfind ('/');
        const int from = openFolderBelow (fromFolder, slash == std::string::npos ? std::string() : source.substr (0, slash));

        if (from < 0)
        {
            closeKeepingError (copy);
            return false;
        }

        const bool copied = copyFileAt (from, source.substr (slash + 1).c_str(), -1, nullptr, files.front().executable,
                                        batch, copyPath, copy);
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
    {
        closeKeepingError (copy);
        return false;
    }

    open.push_back ({ {}, root, copy });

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

        ok = ok && copyFileAt (open.back().from, segments.back().c_str(), open.back().to, segments.back().c_str(), file.executable, batch, pathOfLevels (open.size()) + "/" + segments.back());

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
} // namespace platformFiles
