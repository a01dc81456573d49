/*
    LD_PRELOAD fault shim: counts the filesystem calls that a process makes under one path prefix
    and fails exactly one of them, so that a test can walk every fault point of a program in turn.

    Build:  cc -shared -fPIC -O2 -o libfault_shim.so fault_shim.c -ldl

    The settings, the counting and the decisions below live in fault_shim_core.h, which the macOS
    shim (fault_shim_darwin.c) shares; this file holds the calls that LD_PRELOAD wraps.

    Environment
      FAULT_PREFIX      absolute path; only calls on paths at or below it are counted (relative paths are
                        made absolute against the cwd, *at paths against the dirfd's path read from
                        /proc/self/fd), plus fd-based calls on fds that were opened below it.
                        Unset: the shim passes everything through untouched.
      FAULT_NTH         1-based index of the counted call to fail; unset or 0 counts only.
      FAULT_ERRNO       optional errno number for the failed call, overriding the defaults below.
      FAULT_KILL_AT     1-based index of a counted call at which the process is sent SIGKILL, before
                        the call reaches the kernel: a crash or power loss at that point. It counts in
                        the same sequence as FAULT_NTH, and both may be set.
      FAULT_KILL_SIGNAL optional signal number to send there instead of SIGKILL (SIGTERM, say), or several
                        separated by commas, sent in that order; the call then goes on as the process's
                        handling of the signals allows.
      FAULT_PERSIST     with FAULT_NTH or FAULT_FAIL_MATCHING: call names separated by commas ("*": every
                        call); each later counted call of those names fails too, as on a file system
                        whose renames keep failing once one did.
      FAULT_COUNT_FILE  at process exit (exit, return from main, _exit, _Exit), the number of counted calls
                        is written to this file in decimal.
      FAULT_FAIL_MATCHING, FAULT_KILL_MATCHING, FAULT_SWAP_MATCHING
                        "<call> <text>": the first counted call of that name ("*": any) whose path holds the text
                        counts as the one given by FAULT_NTH, FAULT_KILL_AT or FAULT_SWAP_AT (a way to
                        name a call whose index is not known beforehand, such as one on a run's own names).
      FAULT_EXCHANGE_ERRNO
                        every atomic exchange (renameat2 with RENAME_EXCHANGE) under the prefix fails with
                        this errno, as on a file system that has none; it is counted and logged, not faulted.
      FAULT_SWAP_AT     1-based index of a counted call before which, as another user could, the item at
      FAULT_SWAP_PATH   FAULT_SWAP_PATH is renamed to FAULT_SWAP_AWAY and a symbolic link to
      FAULT_SWAP_AWAY   FAULT_SWAP_LINK is made in its place; the call then goes on. It counts in the same
      FAULT_SWAP_LINK   sequence as FAULT_NTH.
      FAULT_PAUSE_MATCHING, FAULT_PAUSE_FILE, FAULT_PAUSE_NTH
                        "<call> <text>" as above: before the first such call (the FAULT_PAUSE_NTH'th, when
                        given), the process writes the call's path
                        and a newline into FAULT_PAUSE_FILE (a new file) and waits until that file is removed (a
                        minute at most), so that a test can act meanwhile as another user would; the call then
                        goes on.
      FAULT_LOG         appends one line per counted call: "<index> <name> <path>". For calls with two
                        paths (rename, link, symlink) the path field is "<from> -> <to>"; for fd-based calls
                        it is the path the fd was opened with.

    Keys. An index names a different call from run to run once a program works on several threads; a
    key names the same one. A call's key is "<name>#<occurrence> <path>", the path field as in
    FAULT_LOG with each run of exactly 32 lowercase hex digits (the random identifiers in a run's
    names: SENVAR-Native-, .new-, .old-, .journal-) replaced by "<id>", and the occurrence counting
    the calls of that name and masked path field, this one included, from 1. Each keyed setting acts
    once, alongside the index and matching ones:
      FAULT_KEY_LOG     appends one line per counted call: "<index> <key>", in the order of FAULT_LOG.
      FAULT_FAIL_KEY, FAULT_KILL_KEY, FAULT_SWAP_KEY, FAULT_PAUSE_KEY
                        a key: that call fails, is sent the kill signals, has the swap made before it or
                        pauses, as with FAULT_NTH, FAULT_KILL_AT, FAULT_SWAP_AT and FAULT_PAUSE_MATCHING,
                        and with their other settings (FAULT_ERRNO, FAULT_PERSIST, FAULT_KILL_SIGNAL,
                        FAULT_SWAP_PATH, FAULT_PAUSE_FILE, ...).
      FAULT_REACHED_FILE
                        as each keyed call comes, before it acts, appends "<action> <index> <key>" (action:
                        fail, kill, swap, pause): a key that never came is not in it, so that a test can tell
                        a point its run never reached from one whose fault changed nothing.

      FAULT_FSTYPE      a file system type number (decimal, or hex with 0x, as in linux/magic.h): statfs,
                        statfs64, fstatfs and fstatfs64 on a path or fd under the prefix report it as f_type,
                        so that a program takes the branch it takes on that file system (one whose syncfs it
                        does not trust, say). fstatfs is not counted. Linux only.

    The failed call does not reach the kernel and returns the call's error value (-1, NULL) with errno
    EACCES for calls that name a path (open, mkdir, rename, unlink, stat, access, chmod, ...) and EIO for
    calls on an fd (read, write, fsync, ftruncate, fchmod, ...). close is never failed, only untracked.

    Paths are compared lexically ("." and ".." folded, no symlinks resolved). Counting is serialised by
    one mutex, so a single-threaded program sees the same order on every run, and the occurrences of
    each key follow the order of its calls. Only the process that first loaded the shim writes
    FAULT_COUNT_FILE: a forked child that exits does not overwrite it,
    but a program that execs another one under the same environment starts a fresh count.
*/

#define _GNU_SOURCE
#undef _FORTIFY_SOURCE

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utime.h>

// Legacy and fortify entry points that current headers no longer declare.
int __xstat (int, const char*, struct stat*);
int __xstat64 (int, const char*, struct stat64*);
int __lxstat (int, const char*, struct stat*);
int __lxstat64 (int, const char*, struct stat64*);
int __fxstat (int, int, struct stat*);
int __fxstat64 (int, int, struct stat64*);
int __fxstatat (int, int, const char*, struct stat*, int);
int __fxstatat64 (int, int, const char*, struct stat64*, int);
int __open_2 (const char*, int);
int __open64_2 (const char*, int);
int __openat_2 (int, const char*, int);
int __openat64_2 (int, const char*, int);
ssize_t __read_chk (int, void*, size_t, size_t);
ssize_t __pread_chk (int, void*, size_t, off_t, size_t);
ssize_t __pread64_chk (int, void*, size_t, off64_t, size_t);
ssize_t __readlink_chk (const char*, char*, size_t, size_t);
char* __realpath_chk (const char*, char*, size_t);

#define SHIM_FUNCTIONS(X)                                                                                   \
    X (open) X (open64) X (__open_2) X (__open64_2) X (openat) X (openat64) X (__openat_2) X (__openat64_2) \
    X (creat) X (creat64) X (fopen) X (fopen64) X (fclose)                                                  \
    X (mkdir) X (mkdirat) X (rename) X (renameat) X (renameat2) X (unlink) X (unlinkat) X (rmdir)           \
    X (remove) X (chmod) X (fchmodat) X (fchmod)                                                            \
    X (stat) X (stat64) X (lstat) X (lstat64) X (fstatat) X (fstatat64) X (fstat) X (fstat64)               \
    X (__xstat) X (__xstat64) X (__lxstat) X (__lxstat64) X (__fxstat) X (__fxstat64)                       \
    X (__fxstatat) X (__fxstatat64) X (statx) X (statfs) X (statfs64) X (fstatfs) X (fstatfs64)             \
    X (access) X (faccessat) X (euidaccess) X (opendir) X (fdopendir)                                       \
    X (utime) X (utimes) X (lutimes) X (utimensat) X (futimens) X (futimes)                                 \
    X (truncate) X (truncate64) X (ftruncate) X (ftruncate64)                                               \
    X (write) X (pwrite) X (pwrite64) X (writev) X (pwritev) X (fsync) X (fdatasync) X (syncfs)             \
    X (read) X (pread) X (pread64) X (readv) X (__read_chk) X (__pread_chk) X (__pread64_chk)               \
    X (lseek) X (lseek64) X (copy_file_range) X (sendfile) X (sendfile64)                                   \
    X (close) X (dup) X (dup2) X (dup3) X (flock)                                                           \
    X (symlink) X (symlinkat) X (link) X (linkat) X (readlink) X (readlinkat) X (__readlink_chk)            \
    X (realpath) X (__realpath_chk) X (canonicalize_file_name) X (_exit) X (_Exit)

#define DECLARE_REAL(fn) static __typeof__ (&fn) real_##fn;
SHIM_FUNCTIONS (DECLARE_REAL)

#define RESOLVE_REAL(fn) real_##fn = (__typeof__ (&fn)) dlsym (RTLD_NEXT, #fn);
#define SHIM_RESOLVE_REALS() SHIM_FUNCTIONS (RESOLVE_REAL)
#define SHIM_HAVE_REALS \
    (real_open != NULL && real_write != NULL && real_close != NULL && real_rename != NULL && real_symlink != NULL)
#define SHIM_OPEN real_open
#define SHIM_WRITE real_write
#define SHIM_CLOSE real_close
#define SHIM_RENAME real_rename
#define SHIM_SYMLINK real_symlink

#include "fault_shim_core.h"

// The kernel keeps each descriptor's path under /proc.
static int shimFolderPath (int fd, char* out, size_t size)
{
    char link[64];
    snprintf (link, sizeof (link), "/proc/self/fd/%d", fd);
    const ssize_t n = real_readlink != NULL ? real_readlink (link, out, size - 1) : -1;

    if (n <= 0)
        return 0;

    out[n] = '\0';
    return 1;
}

#define NO_REAL(fn, value) \
    if (real_##fn == NULL) \
    {                      \
        errno = ENOSYS;    \
        return value;      \
    }

#define FAIL_PATH(value)     \
    {                        \
        errno = pathErrno(); \
        return value;        \
    }

#define FAIL_FD(value)     \
    {                      \
        errno = fdErrno(); \
        return value;      \
    }

// Runs a real call with the guard up, so that calls it makes through the PLT are not counted again.
#define CALL_REAL(type, fn, ...)                \
    ({                                          \
        ++busy;                                 \
        type result_ = real_##fn (__VA_ARGS__); \
        --busy;                                 \
        result_;                                \
    })

//==============================================================================
// A path-based call that returns int and needs no fd tracking.
#define PATH_CALL_BODY(fn, dirfd, path, ...)        \
    {                                               \
        ensureInitialised();                        \
        NO_REAL (fn, -1)                            \
        if (checkPath (#fn, dirfd, path) == failIt) \
            FAIL_PATH (-1)                          \
        return CALL_REAL (int, fn, __VA_ARGS__);    \
    }

#define TWO_PATH_CALL_BODY(fn, dirfd, path, dirfd2, path2, ...)           \
    {                                                                     \
        ensureInitialised();                                              \
        NO_REAL (fn, -1)                                                  \
        if (checkPaths (#fn, dirfd, path, dirfd2, path2, NULL) == failIt) \
            FAIL_PATH (-1)                                                \
        return CALL_REAL (int, fn, __VA_ARGS__);                          \
    }

#define FD_CALL_BODY(type, fn, fd, ...)           \
    {                                             \
        ensureInitialised();                      \
        NO_REAL (fn, -1)                          \
        if (checkFd (#fn, fd) == failIt)          \
            FAIL_FD (-1)                          \
        return CALL_REAL (type, fn, __VA_ARGS__); \
    }

static mode_t modeArgument (int flags, va_list args)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t) va_arg (args, int) : 0;
}

// Opens through the real function and tracks the fd if the path lies under the prefix.
#define OPEN_BODY(fn, dirfd, path, ...)                                        \
    {                                                                          \
        ensureInitialised();                                                   \
        NO_REAL (fn, -1)                                                       \
        char resolved[maxPath];                                                \
        if (checkPaths (#fn, dirfd, path, AT_FDCWD, NULL, resolved) == failIt) \
            FAIL_PATH (-1)                                                     \
        int fd = CALL_REAL (int, fn, __VA_ARGS__);                             \
        if (fd >= 0 && active)                                                 \
            setTracked (fd, resolved);                                         \
        return fd;                                                             \
    }

int open (const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    mode_t mode = modeArgument (flags, args);
    va_end (args);
    OPEN_BODY (open, AT_FDCWD, path, path, flags, mode)
}

int open64 (const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    mode_t mode = modeArgument (flags, args);
    va_end (args);
    OPEN_BODY (open64, AT_FDCWD, path, path, flags, mode)
}

int openat (int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    mode_t mode = modeArgument (flags, args);
    va_end (args);
    OPEN_BODY (openat, dirfd, path, dirfd, path, flags, mode)
}

int openat64 (int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    mode_t mode = modeArgument (flags, args);
    va_end (args);
    OPEN_BODY (openat64, dirfd, path, dirfd, path, flags, mode)
}

int __open_2 (const char* path, int flags) OPEN_BODY (__open_2, AT_FDCWD, path, path, flags)
int __open64_2 (const char* path, int flags) OPEN_BODY (__open64_2, AT_FDCWD, path, path, flags)
int __openat_2 (int dirfd, const char* path, int flags) OPEN_BODY (__openat_2, dirfd, path, dirfd, path, flags)
int __openat64_2 (int dirfd, const char* path, int flags) OPEN_BODY (__openat64_2, dirfd, path, dirfd, path, flags)
int creat (const char* path, mode_t mode) OPEN_BODY (creat, AT_FDCWD, path, path, mode)
int creat64 (const char* path, mode_t mode) OPEN_BODY (creat64, AT_FDCWD, path, path, mode)

#define FOPEN_BODY(fn)                                                            \
    {                                                                             \
        ensureInitialised();                                                      \
        NO_REAL (fn, NULL)                                                        \
        char resolved[maxPath];                                                   \
        if (checkPaths (#fn, AT_FDCWD, path, AT_FDCWD, NULL, resolved) == failIt) \
            FAIL_PATH (NULL)                                                      \
        FILE* f = CALL_REAL (FILE*, fn, path, mode);                              \
        if (f != NULL && active)                                                  \
            setTracked (fileno (f), resolved);                                    \
        return f;                                                                 \
    }

FILE* fopen (const char* path, const char* mode) FOPEN_BODY (fopen)
FILE* fopen64 (const char* path, const char* mode) FOPEN_BODY (fopen64)

// Streams do their I/O inside libc, so only the fd's lifetime matters here.
int fclose (FILE* f)
{
    ensureInitialised();
    NO_REAL (fclose, EOF)

    if (f != NULL && active)
        setTracked (fileno (f), NULL);

    return CALL_REAL (int, fclose, f);
}

int close (int fd)
{
    ensureInitialised();
    NO_REAL (close, -1)

    if (active)
        setTracked (fd, NULL);

    return real_close (fd);
}

int dup (int fd)
{
    ensureInitialised();
    NO_REAL (dup, -1)
    int result = real_dup (fd);

    if (result >= 0 && active)
        copyTracked (fd, result);

    return result;
}

int dup2 (int fd, int fd2)
{
    ensureInitialised();
    NO_REAL (dup2, -1)
    int result = real_dup2 (fd, fd2);

    if (result >= 0 && active && fd != fd2)
        copyTracked (fd, result);

    return result;
}

int dup3 (int fd, int fd2, int flags)
{
    ensureInitialised();
    NO_REAL (dup3, -1)
    int result = real_dup3 (fd, fd2, flags);

    if (result >= 0 && active)
        copyTracked (fd, result);

    return result;
}

//==============================================================================
int mkdir (const char* path, mode_t mode) PATH_CALL_BODY (mkdir, AT_FDCWD, path, path, mode)
int mkdirat (int dirfd, const char* path, mode_t mode) PATH_CALL_BODY (mkdirat, dirfd, path, dirfd, path, mode)
int unlink (const char* path) PATH_CALL_BODY (unlink, AT_FDCWD, path, path)
int unlinkat (int dirfd, const char* path, int flags) PATH_CALL_BODY (unlinkat, dirfd, path, dirfd, path, flags)
int rmdir (const char* path) PATH_CALL_BODY (rmdir, AT_FDCWD, path, path)
int remove (const char* path) PATH_CALL_BODY (remove, AT_FDCWD, path, path)
int chmod (const char* path, mode_t mode) PATH_CALL_BODY (chmod, AT_FDCWD, path, path, mode)
int fchmodat (int dirfd, const char* path, mode_t mode, int flags) PATH_CALL_BODY (fchmodat, dirfd, path, dirfd, path, mode, flags)
int access (const char* path, int mode) PATH_CALL_BODY (access, AT_FDCWD, path, path, mode)
int euidaccess (const char* path, int mode) PATH_CALL_BODY (euidaccess, AT_FDCWD, path, path, mode)
int faccessat (int dirfd, const char* path, int mode, int flags) PATH_CALL_BODY (faccessat, dirfd, path, dirfd, path, mode, flags)
int utime (const char* path, const struct utimbuf* times) PATH_CALL_BODY (utime, AT_FDCWD, path, path, times)
int utimes (const char* path, const struct timeval times[2]) PATH_CALL_BODY (utimes, AT_FDCWD, path, path, times)
int lutimes (const char* path, const struct timeval times[2]) PATH_CALL_BODY (lutimes, AT_FDCWD, path, path, times)
int truncate (const char* path, off_t length) PATH_CALL_BODY (truncate, AT_FDCWD, path, path, length)
int truncate64 (const char* path, off64_t length) PATH_CALL_BODY (truncate64, AT_FDCWD, path, path, length)

int stat (const char* path, struct stat* buf) PATH_CALL_BODY (stat, AT_FDCWD, path, path, buf)
int stat64 (const char* path, struct stat64* buf) PATH_CALL_BODY (stat64, AT_FDCWD, path, path, buf)
int lstat (const char* path, struct stat* buf) PATH_CALL_BODY (lstat, AT_FDCWD, path, path, buf)
int lstat64 (const char* path, struct stat64* buf) PATH_CALL_BODY (lstat64, AT_FDCWD, path, path, buf)
int __xstat (int ver, const char* path, struct stat* buf) PATH_CALL_BODY (__xstat, AT_FDCWD, path, ver, path, buf)
int __xstat64 (int ver, const char* path, struct stat64* buf) PATH_CALL_BODY (__xstat64, AT_FDCWD, path, ver, path, buf)
int __lxstat (int ver, const char* path, struct stat* buf) PATH_CALL_BODY (__lxstat, AT_FDCWD, path, ver, path, buf)
int __lxstat64 (int ver, const char* path, struct stat64* buf) PATH_CALL_BODY (__lxstat64, AT_FDCWD, path, ver, path, buf)

// The *at calls with AT_EMPTY_PATH and "" act on dirfd itself, which resolve() maps to its path.
int fstatat (int dirfd, const char* path, struct stat* buf, int flags) PATH_CALL_BODY (fstatat, dirfd, path, dirfd, path, buf, flags)
int fstatat64 (int dirfd, const char* path, struct stat64* buf, int flags) PATH_CALL_BODY (fstatat64, dirfd, path, dirfd, path, buf, flags)
int __fxstatat (int ver, int dirfd, const char* path, struct stat* buf, int flags) PATH_CALL_BODY (__fxstatat, dirfd, path, ver, dirfd, path, buf, flags)
int __fxstatat64 (int ver, int dirfd, const char* path, struct stat64* buf, int flags) PATH_CALL_BODY (__fxstatat64, dirfd, path, ver, dirfd, path, buf, flags)
int statx (int dirfd, const char* path, int flags, unsigned int mask, struct statx* buf) PATH_CALL_BODY (statx, dirfd, path, dirfd, path, flags, mask, buf)

int utimensat (int dirfd, const char* path, const struct timespec times[2], int flags)
{
    ensureInitialised();
    NO_REAL (utimensat, -1)

    // A null path makes it act on dirfd itself, like futimens; headers claim it is never null.
    const char* name = path;
    __asm__ ("" : "+r" (name));
    int (*plainReal) (int, const char*, const struct timespec*, int) = real_utimensat;
    enum Decision d = name == NULL ? checkFd ("utimensat", dirfd) : checkPath ("utimensat", dirfd, name);

    if (d == failIt)
    {
        errno = name == NULL ? fdErrno() : pathErrno();
        return -1;
    }

    ++busy;
    int result = plainReal (dirfd, name, times, flags);
    --busy;
    return result;
}

int rename (const char* from, const char* to) TWO_PATH_CALL_BODY (rename, AT_FDCWD, from, AT_FDCWD, to, from, to)
int renameat (int fromDir, const char* from, int toDir, const char* to) TWO_PATH_CALL_BODY (renameat, fromDir, from, toDir, to, fromDir, from, toDir, to)
int renameat2 (int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    ensureInitialised();
    NO_REAL (renameat2, -1)
    enum Decision d = checkPaths ("renameat2", fromDir, from, toDir, to, NULL);

    if (d == failIt)
        FAIL_PATH (-1)

    if (d == inside && exchangeErrno != 0 && (flags & RENAME_EXCHANGE) != 0)
    {
        errno = exchangeErrno;
        return -1;
    }

    return CALL_REAL (int, renameat2, fromDir, from, toDir, to, flags);
}
int link (const char* from, const char* to) TWO_PATH_CALL_BODY (link, AT_FDCWD, from, AT_FDCWD, to, from, to)
int linkat (int fromDir, const char* from, int toDir, const char* to, int flags) TWO_PATH_CALL_BODY (linkat, fromDir, from, toDir, to, fromDir, from, toDir, to, flags)

// The link's content is not a path that gets touched; only where the link is made counts.
int symlink (const char* target, const char* linkPath) PATH_CALL_BODY (symlink, AT_FDCWD, linkPath, target, linkPath)
int symlinkat (const char* target, int dirfd, const char* linkPath) PATH_CALL_BODY (symlinkat, dirfd, linkPath, target, dirfd, linkPath)

ssize_t readlink (const char* path, char* buf, size_t size)
{
    ensureInitialised();
    NO_REAL (readlink, -1)

    if (checkPath ("readlink", AT_FDCWD, path) == failIt)
        FAIL_PATH (-1)

    return CALL_REAL (ssize_t, readlink, path, buf, size);
}

ssize_t readlinkat (int dirfd, const char* path, char* buf, size_t size)
{
    ensureInitialised();
    NO_REAL (readlinkat, -1)

    if (checkPath ("readlinkat", dirfd, path) == failIt)
        FAIL_PATH (-1)

    return CALL_REAL (ssize_t, readlinkat, dirfd, path, buf, size);
}

ssize_t __readlink_chk (const char* path, char* buf, size_t size, size_t bufSize)
{
    ensureInitialised();
    NO_REAL (__readlink_chk, -1)

    if (checkPath ("__readlink_chk", AT_FDCWD, path) == failIt)
        FAIL_PATH (-1)

    return CALL_REAL (ssize_t, __readlink_chk, path, buf, size, bufSize);
}

char* realpath (const char* path, char* resolved)
{
    ensureInitialised();
    NO_REAL (realpath, NULL)

    if (checkPath ("realpath", AT_FDCWD, path) == failIt)
        FAIL_PATH (NULL)

    return CALL_REAL (char*, realpath, path, resolved);
}

char* __realpath_chk (const char* path, char* resolved, size_t size)
{
    ensureInitialised();
    NO_REAL (__realpath_chk, NULL)

    if (checkPath ("__realpath_chk", AT_FDCWD, path) == failIt)
        FAIL_PATH (NULL)

    return CALL_REAL (char*, __realpath_chk, path, resolved, size);
}

char* canonicalize_file_name (const char* path)
{
    ensureInitialised();
    NO_REAL (canonicalize_file_name, NULL)

    if (checkPath ("canonicalize_file_name", AT_FDCWD, path) == failIt)
        FAIL_PATH (NULL)

    return CALL_REAL (char*, canonicalize_file_name, path);
}

DIR* opendir (const char* path)
{
    ensureInitialised();
    NO_REAL (opendir, NULL)

    if (checkPath ("opendir", AT_FDCWD, path) == failIt)
        FAIL_PATH (NULL)

    return CALL_REAL (DIR*, opendir, path);
}

DIR* fdopendir (int fd)
{
    ensureInitialised();
    NO_REAL (fdopendir, NULL)

    if (checkFd ("fdopendir", fd) == failIt)
        FAIL_FD (NULL)

    return CALL_REAL (DIR*, fdopendir, fd);
}

//==============================================================================
// The file system type that FAULT_FSTYPE gives, for a path or descriptor under the prefix.
#define STATFS_BODY(fn)                                                           \
    {                                                                             \
        ensureInitialised();                                                      \
        NO_REAL (fn, -1)                                                          \
        char resolved[maxPath];                                                   \
        if (checkPaths (#fn, AT_FDCWD, path, AT_FDCWD, NULL, resolved) == failIt) \
            FAIL_PATH (-1)                                                        \
        const int result = CALL_REAL (int, fn, path, buf);                        \
        if (result == 0 && fsTypeOverride != 0 && resolved[0] != '\0')            \
            buf->f_type = (__typeof__ (buf->f_type)) fsTypeOverride;              \
        return result;                                                            \
    }

#define FSTATFS_BODY(fn)                                                                 \
    {                                                                                    \
        ensureInitialised();                                                             \
        NO_REAL (fn, -1)                                                                 \
        const int result = CALL_REAL (int, fn, fd, buf);                                 \
        char path[maxPath];                                                              \
        if (result == 0 && fsTypeOverride != 0 && trackedPath (fd, path, sizeof (path))) \
            buf->f_type = (__typeof__ (buf->f_type)) fsTypeOverride;                     \
        return result;                                                                   \
    }

int statfs (const char* path, struct statfs* buf) STATFS_BODY (statfs)
int statfs64 (const char* path, struct statfs64* buf) STATFS_BODY (statfs64)
int fstatfs (int fd, struct statfs* buf) FSTATFS_BODY (fstatfs)
int fstatfs64 (int fd, struct statfs64* buf) FSTATFS_BODY (fstatfs64)

//==============================================================================
int fchmod (int fd, mode_t mode) FD_CALL_BODY (int, fchmod, fd, fd, mode)
int futimens (int fd, const struct timespec times[2]) FD_CALL_BODY (int, futimens, fd, fd, times)
int futimes (int fd, const struct timeval times[2]) FD_CALL_BODY (int, futimes, fd, fd, times)
int ftruncate (int fd, off_t length) FD_CALL_BODY (int, ftruncate, fd, fd, length)
int ftruncate64 (int fd, off64_t length) FD_CALL_BODY (int, ftruncate64, fd, fd, length)
int fsync (int fd) FD_CALL_BODY (int, fsync, fd, fd)
int flock (int fd, int operation) FD_CALL_BODY (int, flock, fd, fd, operation)
int fdatasync (int fd) FD_CALL_BODY (int, fdatasync, fd, fd)
int syncfs (int fd) FD_CALL_BODY (int, syncfs, fd, fd)
int fstat (int fd, struct stat* buf) FD_CALL_BODY (int, fstat, fd, fd, buf)
int fstat64 (int fd, struct stat64* buf) FD_CALL_BODY (int, fstat64, fd, fd, buf)
int __fxstat (int ver, int fd, struct stat* buf) FD_CALL_BODY (int, __fxstat, fd, ver, fd, buf)
int __fxstat64 (int ver, int fd, struct stat64* buf) FD_CALL_BODY (int, __fxstat64, fd, ver, fd, buf)
off_t lseek (int fd, off_t offset, int whence) FD_CALL_BODY (off_t, lseek, fd, fd, offset, whence)
off64_t lseek64 (int fd, off64_t offset, int whence) FD_CALL_BODY (off64_t, lseek64, fd, fd, offset, whence)

ssize_t write (int fd, const void* buf, size_t size) FD_CALL_BODY (ssize_t, write, fd, fd, buf, size)
ssize_t pwrite (int fd, const void* buf, size_t size, off_t offset) FD_CALL_BODY (ssize_t, pwrite, fd, fd, buf, size, offset)
ssize_t pwrite64 (int fd, const void* buf, size_t size, off64_t offset) FD_CALL_BODY (ssize_t, pwrite64, fd, fd, buf, size, offset)
ssize_t writev (int fd, const struct iovec* iov, int count) FD_CALL_BODY (ssize_t, writev, fd, fd, iov, count)
ssize_t pwritev (int fd, const struct iovec* iov, int count, off_t offset) FD_CALL_BODY (ssize_t, pwritev, fd, fd, iov, count, offset)
ssize_t read (int fd, void* buf, size_t size) FD_CALL_BODY (ssize_t, read, fd, fd, buf, size)
ssize_t pread (int fd, void* buf, size_t size, off_t offset) FD_CALL_BODY (ssize_t, pread, fd, fd, buf, size, offset)
ssize_t pread64 (int fd, void* buf, size_t size, off64_t offset) FD_CALL_BODY (ssize_t, pread64, fd, fd, buf, size, offset)
ssize_t readv (int fd, const struct iovec* iov, int count) FD_CALL_BODY (ssize_t, readv, fd, fd, iov, count)
ssize_t __read_chk (int fd, void* buf, size_t size, size_t bufSize) FD_CALL_BODY (ssize_t, __read_chk, fd, fd, buf, size, bufSize)
ssize_t __pread_chk (int fd, void* buf, size_t size, off_t offset, size_t bufSize) FD_CALL_BODY (ssize_t, __pread_chk, fd, fd, buf, size, offset, bufSize)
ssize_t __pread64_chk (int fd, void* buf, size_t size, off64_t offset, size_t bufSize) FD_CALL_BODY (ssize_t, __pread64_chk, fd, fd, buf, size, offset, bufSize)

#define TWO_FD_CALL_BODY(fn, fdIn, fdOut, ...)       \
    {                                                \
        ensureInitialised();                         \
        NO_REAL (fn, -1)                             \
        if (checkFds (#fn, fdIn, fdOut) == failIt)   \
            FAIL_FD (-1)                             \
        return CALL_REAL (ssize_t, fn, __VA_ARGS__); \
    }

ssize_t copy_file_range (int fdIn, off64_t* offIn, int fdOut, off64_t* offOut, size_t size, unsigned int flags)
    TWO_FD_CALL_BODY (copy_file_range, fdIn, fdOut, fdIn, offIn, fdOut, offOut, size, flags)
ssize_t sendfile (int fdOut, int fdIn, off_t* offset, size_t size)
    TWO_FD_CALL_BODY (sendfile, fdIn, fdOut, fdOut, fdIn, offset, size)
ssize_t sendfile64 (int fdOut, int fdIn, off64_t* offset, size_t size)
    TWO_FD_CALL_BODY (sendfile64, fdIn, fdOut, fdOut, fdIn, offset, size)

//==============================================================================
void _exit (int status)
{
    ensureInitialised();
    writeCountFile();

    if (real__exit != NULL)
        real__exit (status);

    for (;;)
        syscall (SYS_exit_group, status);
}

void _Exit (int status)
{
    ensureInitialised();
    writeCountFile();

    if (real__Exit != NULL)
        real__Exit (status);

    for (;;)
        syscall (SYS_exit_group, status);
}
