/*
    The fault shim on macOS: the same contract as fault_shim.c (the environment, the counting, the
    log lines, the count file), loaded with DYLD_INSERT_LIBRARIES into an unsigned test build
    (the hardened runtime and SIP-protected launchers drop DYLD_ variables) and hooked in with dyld's
    interposing (__DATA,__interpose): each tuple below sends every other image's call of a libSystem
    function to the shim, whose own calls reach the real one.

    Build:  cc -dynamiclib -O2 -o libfault_shim.dylib fault_shim_darwin.c

    The settings, the counting and the decisions are fault_shim_core.h's, shared with the Linux
    shim, so every variable described in fault_shim.c works here too; FAULT_EXCHANGE_ERRNO refuses
    renamex_np and renameatx_np with RENAME_SWAP.

    The calls are the ones the installer makes on macOS: the POSIX file calls, renamex_np and
    renameatx_np (the exchange), copyfile, fcopyfile and the clonefile family, and fcntl's
    F_FULLFSYNC and F_BARRIERFSYNC, logged as "fullfsync" and "barrierfsync". Paths of *at calls are
    resolved through F_GETPATH.
*/

#include <copyfile.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/clonefile.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// The shim's own calls are not interposed (dyld leaves the interposing image's calls alone).
#define SHIM_RESOLVE_REALS()
#define SHIM_HAVE_REALS 1
#define SHIM_OPEN open
#define SHIM_WRITE write
#define SHIM_CLOSE close
#define SHIM_RENAME rename
#define SHIM_SYMLINK symlink

#include "fault_shim_core.h"

static int shimFolderPath (int fd, char* out, size_t size)
{
    (void) size; // F_GETPATH fills MAXPATHLEN bytes at most, and maxPath is larger.
    return fcntl (fd, F_GETPATH, out) != -1;
}

//==============================================================================
// The replacements. Each one counts its call, fails the chosen one without reaching the kernel,
// and otherwise makes the real call with the guard up.
#define FAIL(value, code) \
 {                        \
  errno = (code);         \
  return value;           \
 }

#define REAL(type, call) \
 ({                      \
++busy;                   \
type result_ = call;      \
--busy;                   \
result_;                  \
 })

#define PATH_CALL(fn, dirfd, path, call)      \
 {                                            \
  if (checkPath (#fn, dirfd, path) == failIt) \
   FAIL (-1, pathErrno())                     \
  return REAL (int, call);                    \
 }

#define TWO_PATH_CALL(fn, dirfd, path, dirfd2, path2, call)         \
 {                                                                  \
  if (checkPaths (#fn, dirfd, path, dirfd2, path2, NULL) == failIt) \
   FAIL (-1, pathErrno())                                           \
  return REAL (int, call);                                          \
 }

#define FD_CALL(type, fn, fd, call) \
 {                                  \
  if (checkFd (#fn, fd) == failIt)  \
   FAIL (-1, fdErrno())             \
  return REAL (type, call);         \
 }

static int openTracked (const char* name, int dirfd, const char* path, int flags, mode_t mode)
{
    char resolved[maxPath];

    if (checkPaths (name, dirfd, path, AT_FDCWD, NULL, resolved) == failIt)
        FAIL (-1, pathErrno())

    const int fd = REAL (int, openat (dirfd, path, flags, mode));

    if (fd >= 0 && active && ! busy)
        setTracked (fd, resolved);

    return fd;
}

static int shim_open (const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? (mode_t) va_arg (args, int) : 0;
    va_end (args);
    return openTracked ("open", AT_FDCWD, path, flags, mode);
}

static int shim_openat (int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? (mode_t) va_arg (args, int) : 0;
    va_end (args);
    return openTracked ("openat", dirfd, path, flags, mode);
}

static int shim_close (int fd)
{
    setTracked (fd, NULL);
    return REAL (int, close (fd));
}

static int shim_dup (int fd)
{
    const int copy = REAL (int, dup (fd));
    copyTracked (fd, copy);
    return copy;
}

static int shim_dup2 (int fd, int fd2)
{
    const int copy = REAL (int, dup2 (fd, fd2));

    if (copy >= 0)
        copyTracked (fd, copy);

    return copy;
}

// F_FULLFSYNC and F_BARRIERFSYNC are the flushes on macOS; every other command passes through.
static int shim_fcntl (int fd, int command, ...)
{
    va_list args;
    va_start (args, command);
    void* argument = va_arg (args, void*);
    va_end (args);

    if (command == F_FULLFSYNC || command == F_BARRIERFSYNC)
        if (checkFd (command == F_FULLFSYNC ? "fullfsync" : "barrierfsync", fd) == failIt)
            FAIL (-1, fdErrno())

    return REAL (int, fcntl (fd, command, argument));
}

// clang-format off
static int shim_mkdir (const char* path, mode_t mode) PATH_CALL (mkdir, AT_FDCWD, path, mkdir (path, mode))
static int shim_mkdirat (int dirfd, const char* path, mode_t mode) PATH_CALL (mkdirat, dirfd, path, mkdirat (dirfd, path, mode))
static int shim_unlink (const char* path) PATH_CALL (unlink, AT_FDCWD, path, unlink (path))
static int shim_unlinkat (int dirfd, const char* path, int flags) PATH_CALL (unlinkat, dirfd, path, unlinkat (dirfd, path, flags))
static int shim_rmdir (const char* path) PATH_CALL (rmdir, AT_FDCWD, path, rmdir (path))
static int shim_chmod (const char* path, mode_t mode) PATH_CALL (chmod, AT_FDCWD, path, chmod (path, mode))
static int shim_fchmodat (int dirfd, const char* path, mode_t mode, int flags) PATH_CALL (fchmodat, dirfd, path, fchmodat (dirfd, path, mode, flags))
static int shim_access (const char* path, int mode) PATH_CALL (access, AT_FDCWD, path, access (path, mode))
static int shim_faccessat (int dirfd, const char* path, int mode, int flags) PATH_CALL (faccessat, dirfd, path, faccessat (dirfd, path, mode, flags))
static int shim_truncate (const char* path, off_t length) PATH_CALL (truncate, AT_FDCWD, path, truncate (path, length))
static int shim_stat (const char* path, struct stat* buf) PATH_CALL (stat, AT_FDCWD, path, stat (path, buf))
static int shim_lstat (const char* path, struct stat* buf) PATH_CALL (lstat, AT_FDCWD, path, lstat (path, buf))
static int shim_fstatat (int dirfd, const char* path, struct stat* buf, int flags) PATH_CALL (fstatat, dirfd, path, fstatat (dirfd, path, buf, flags))
static int shim_utimensat (int dirfd, const char* path, const struct timespec times[2], int flags) PATH_CALL (utimensat, dirfd, path, utimensat (dirfd, path, times, flags))
static int shim_symlink (const char* target, const char* linkPath) PATH_CALL (symlink, AT_FDCWD, linkPath, symlink (target, linkPath))
static int shim_rename (const char* from, const char* to) TWO_PATH_CALL (rename, AT_FDCWD, from, AT_FDCWD, to, rename (from, to))
static int shim_renameat (int fromDir, const char* from, int toDir, const char* to) TWO_PATH_CALL (renameat, fromDir, from, toDir, to, renameat (fromDir, from, toDir, to))
static int shim_link (const char* from, const char* to) TWO_PATH_CALL (link, AT_FDCWD, from, AT_FDCWD, to, link (from, to))
static int shim_linkat (int fromDir, const char* from, int toDir, const char* to, int flags) TWO_PATH_CALL (linkat, fromDir, from, toDir, to, linkat (fromDir, from, toDir, to, flags))
static int shim_copyfile (const char* from, const char* to, copyfile_state_t state, copyfile_flags_t flags) TWO_PATH_CALL (copyfile, AT_FDCWD, from, AT_FDCWD, to, copyfile (from, to, state, flags))
static int shim_clonefile (const char* from, const char* to, uint32_t flags) TWO_PATH_CALL (clonefile, AT_FDCWD, from, AT_FDCWD, to, clonefile (from, to, flags))
static int shim_clonefileat (int fromDir, const char* from, int toDir, const char* to, uint32_t flags) TWO_PATH_CALL (clonefileat, fromDir, from, toDir, to, clonefileat (fromDir, from, toDir, to, flags))
    // clang-format on

    // The exchange; FAULT_EXCHANGE_ERRNO refuses every one, as a file system without it does.
    static int shim_renameatx_np (int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    const enum Decision d = checkPaths ("renameatx_np", fromDir, from, toDir, to, NULL);

    if (d == failIt)
        FAIL (-1, pathErrno())

    if (d == inside && exchangeErrno != 0 && (flags & RENAME_SWAP) != 0)
        FAIL (-1, exchangeErrno)

    return REAL (int, renameatx_np (fromDir, from, toDir, to, flags));
}

static int shim_renamex_np (const char* from, const char* to, unsigned int flags)
{
    const enum Decision d = checkPaths ("renamex_np", AT_FDCWD, from, AT_FDCWD, to, NULL);

    if (d == failIt)
        FAIL (-1, pathErrno())

    if (d == inside && exchangeErrno != 0 && (flags & RENAME_SWAP) != 0)
        FAIL (-1, exchangeErrno)

    return REAL (int, renamex_np (from, to, flags));
}

static int shim_fclonefileat (int fromFd, int toDir, const char* to, uint32_t flags)
{
    if (checkFd ("fclonefileat", fromFd) == failIt || checkPath ("fclonefileat", toDir, to) == failIt)
        FAIL (-1, pathErrno())

    return REAL (int, fclonefileat (fromFd, toDir, to, flags));
}

static int shim_fcopyfile (int from, int to, copyfile_state_t state, copyfile_flags_t flags)
{
    if (checkFds ("fcopyfile", from, to) == failIt)
        FAIL (-1, fdErrno())

    return REAL (int, fcopyfile (from, to, state, flags));
}

static ssize_t shim_readlink (const char* path, char* buf, size_t size)
{
    if (checkPath ("readlink", AT_FDCWD, path) == failIt)
        FAIL (-1, pathErrno())

    return REAL (ssize_t, readlink (path, buf, size));
}

static DIR* shim_opendir (const char* path)
{
    if (checkPath ("opendir", AT_FDCWD, path) == failIt)
        FAIL (NULL, pathErrno())

    return REAL (DIR*, opendir (path));
}

static DIR* shim_fdopendir (int fd)
{
    if (checkFd ("fdopendir", fd) == failIt)
        FAIL (NULL, fdErrno())

    return REAL (DIR*, fdopendir (fd));
}

// clang-format off
static int shim_fchmod (int fd, mode_t mode) FD_CALL (int, fchmod, fd, fchmod (fd, mode))
static int shim_ftruncate (int fd, off_t length) FD_CALL (int, ftruncate, fd, ftruncate (fd, length))
static int shim_fsync (int fd) FD_CALL (int, fsync, fd, fsync (fd))
static int shim_fstat (int fd, struct stat* buf) FD_CALL (int, fstat, fd, fstat (fd, buf))
static int shim_futimens (int fd, const struct timespec times[2]) FD_CALL (int, futimens, fd, futimens (fd, times))
static int shim_flock (int fd, int operation) FD_CALL (int, flock, fd, flock (fd, operation))
static ssize_t shim_write (int fd, const void* buf, size_t size) FD_CALL (ssize_t, write, fd, write (fd, buf, size))
static ssize_t shim_pwrite (int fd, const void* buf, size_t size, off_t offset) FD_CALL (ssize_t, pwrite, fd, pwrite (fd, buf, size, offset))
static ssize_t shim_read (int fd, void* buf, size_t size) FD_CALL (ssize_t, read, fd, read (fd, buf, size))
static ssize_t shim_pread (int fd, void* buf, size_t size, off_t offset) FD_CALL (ssize_t, pread, fd, pread (fd, buf, size, offset))
    // clang-format on

    static void shim__exit (int status)
{
    writeCountFile();
    _exit (status);
}

//==============================================================================
// dyld reads these pairs (replacement, original) from every image loaded at launch.
#define INTERPOSE(original)                                                 \
 __attribute__ ((used, section ("__DATA,__interpose"))) static const struct \
 {                                                                          \
  const void* replacement;                                                  \
  const void* replacee;                                                     \
 } interpose_##original = { (const void*) (uintptr_t) &shim_##original, (const void*) (uintptr_t) &original };

INTERPOSE (open)
INTERPOSE (openat)
INTERPOSE (close)
INTERPOSE (dup)
INTERPOSE (dup2)
INTERPOSE (fcntl)
INTERPOSE (mkdir)
INTERPOSE (mkdirat)
INTERPOSE (unlink)
INTERPOSE (unlinkat)
INTERPOSE (rmdir)
INTERPOSE (chmod)
INTERPOSE (fchmodat)
INTERPOSE (access)
INTERPOSE (faccessat)
INTERPOSE (truncate)
INTERPOSE (stat)
INTERPOSE (lstat)
INTERPOSE (fstatat)
INTERPOSE (utimensat)
INTERPOSE (symlink)
INTERPOSE (rename)
INTERPOSE (renameat)
INTERPOSE (renamex_np)
INTERPOSE (renameatx_np)
INTERPOSE (link)
INTERPOSE (linkat)
INTERPOSE (copyfile)
INTERPOSE (fcopyfile)
INTERPOSE (clonefile)
INTERPOSE (clonefileat)
INTERPOSE (fclonefileat)
INTERPOSE (readlink)
INTERPOSE (opendir)
INTERPOSE (fdopendir)
INTERPOSE (fchmod)
INTERPOSE (ftruncate)
INTERPOSE (fsync)
INTERPOSE (fstat)
INTERPOSE (futimens)
INTERPOSE (flock)
INTERPOSE (write)
INTERPOSE (pwrite)
INTERPOSE (read)
INTERPOSE (pread)
INTERPOSE (_exit)
