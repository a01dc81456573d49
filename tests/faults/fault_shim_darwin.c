/*
    The fault shim on macOS: the same contract as fault_shim.c (the environment, the counting, the
    log lines, the count file), loaded with DYLD_INSERT_LIBRARIES into an unsigned test build
    (the hardened runtime and SIP-protected launchers drop DYLD_ variables) and hooked in with dyld's
    interposing (__DATA,__interpose): each tuple below sends every other image's call of a libSystem
    function to the shim, whose own calls reach the real one.

    Build:  cc -dynamiclib -O2 -o libfault_shim.dylib fault_shim_darwin.c

    FAULT_FAIL_MATCHING, FAULT_EXCHANGE_ERRNO (here: renamex_np and renameatx_np with RENAME_SWAP)
    and FAULT_SWAP_AT with its three paths work as there too.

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

enum
{
    maxTrackedFd = 4096,
    maxPath = 2 * PATH_MAX
};

static pthread_once_t initOnce = PTHREAD_ONCE_INIT;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char prefix[maxPath];
static size_t prefixLength;
static int active;
static unsigned long long failAt, killAt, counted;
static int killSignal = SIGKILL;
static int failErrnoOverride;
static const char* countFile;
static const char* logFile;
static pid_t ownerPid;
static char* fdPaths[maxTrackedFd];
static char matchCall[32];
static const char* matchText;
static int matched;
static int exchangeErrno;
static unsigned long long swapAt;
static const char* swapPath;
static const char* swapAway;
static const char* swapLink;

// Set while the shim does its own work or is inside a real call (libSystem calls itself across
// images, and those calls are interposed too), so that nothing is counted twice.
static __thread int busy;

//==============================================================================
// Folds "//", "." and ".." of an absolute path in place, lexically.
static void normalise (char* path)
{
    char* out = path;
    const char* in = path;

    while (*in != '\0')
    {
        while (*in == '/')
            ++in;

        const char* end = in;

        while (*end != '\0' && *end != '/')
            ++end;

        const size_t length = (size_t) (end - in);

        if (length == 0 || (length == 1 && in[0] == '.'))
        {
        }
        else if (length == 2 && in[0] == '.' && in[1] == '.')
        {
            while (out > path && *--out != '/')
            {
            }
        }
        else
        {
            *out++ = '/';
            memmove (out, in, length);
            out += length;
        }

        in = end;
    }

    if (out == path)
        *out++ = '/';

    *out = '\0';
}

static void resetAfterFork (void)
{
    pthread_mutex_init (&lock, NULL);
}

static void initialise (void)
{
    ownerPid = getpid();
    pthread_atfork (NULL, NULL, resetAfterFork);
    const char* p = getenv ("FAULT_PREFIX");

    if (p == NULL || p[0] != '/' || strlen (p) >= sizeof (prefix))
        return;

    strcpy (prefix, p);
    normalise (prefix);
    prefixLength = strcmp (prefix, "/") == 0 ? 0 : strlen (prefix);
    const char* nth = getenv ("FAULT_NTH");
    failAt = nth != NULL ? strtoull (nth, NULL, 10) : 0;
    const char* killText = getenv ("FAULT_KILL_AT");
    killAt = killText != NULL ? strtoull (killText, NULL, 10) : 0;
    const char* signalText = getenv ("FAULT_KILL_SIGNAL");
    killSignal = signalText != NULL ? atoi (signalText) : SIGKILL;
    const char* e = getenv ("FAULT_ERRNO");
    failErrnoOverride = e != NULL ? atoi (e) : 0;
    countFile = getenv ("FAULT_COUNT_FILE");
    logFile = getenv ("FAULT_LOG");

    const char* matching = getenv ("FAULT_FAIL_MATCHING");
    const char* space = matching != NULL ? strchr (matching, ' ') : NULL;

    if (space != NULL && (size_t) (space - matching) < sizeof (matchCall))
    {
        memcpy (matchCall, matching, (size_t) (space - matching));
        matchText = space + 1;
    }

    const char* exchangeText = getenv ("FAULT_EXCHANGE_ERRNO");
    exchangeErrno = exchangeText != NULL ? atoi (exchangeText) : 0;
    const char* swapText = getenv ("FAULT_SWAP_AT");
    swapAt = swapText != NULL ? strtoull (swapText, NULL, 10) : 0;
    swapPath = getenv ("FAULT_SWAP_PATH");
    swapAway = getenv ("FAULT_SWAP_AWAY");
    swapLink = getenv ("FAULT_SWAP_LINK");

    if (swapPath == NULL || swapAway == NULL || swapLink == NULL)
        swapAt = 0;

    active = 1;
}

static void ensureInitialised (void)
{
    pthread_once (&initOnce, initialise);
}

__attribute__ ((constructor)) static void shimLoaded (void)
{
    ++busy;
    ensureInitialised();
    --busy;
}

static int isUnderPrefix (const char* absolute)
{
    return strncmp (absolute, prefix, prefixLength) == 0
           && (absolute[prefixLength] == '\0' || absolute[prefixLength] == '/');
}

// Makes path absolute against dirfd (or the cwd), normalised. Returns 0 if it cannot.
static int resolve (int dirfd, const char* path, char* out)
{
    if (path == NULL)
        return 0;

    char base[maxPath];
    base[0] = '\0';

    if (path[0] != '/')
    {
        if (dirfd == AT_FDCWD)
        {
            if (getcwd (base, sizeof (base)) == NULL)
                return 0;
        }
        else if (fcntl (dirfd, F_GETPATH, base) == -1)
        {
            return 0;
        }
    }

    if ((size_t) snprintf (out, maxPath, "%s/%s", base, path) >= maxPath)
        return 0;

    normalise (out);
    return 1;
}

static void appendLog (unsigned long long index, const char* name, const char* path, const char* secondPath)
{
    if (logFile == NULL)
        return;

    char line[2 * maxPath + 128];
    int n = secondPath != NULL ? snprintf (line, sizeof (line), "%llu %s %s -> %s\n", index, name, path, secondPath)
                               : snprintf (line, sizeof (line), "%llu %s %s\n", index, name, path);

    if (n <= 0)
        return;

    if ((size_t) n >= sizeof (line))
        n = (int) sizeof (line) - 1;

    const int fd = open (logFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

    if (fd >= 0)
    {
        const ssize_t ignored = write (fd, line, (size_t) n);
        (void) ignored;
        close (fd);
    }
}

// Counts one call under the lock; returns non-zero if this is the call to fail.
static int countLocked (const char* name, const char* path, const char* secondPath)
{
    const unsigned long long index = ++counted;
    appendLog (index, name, path, secondPath);

    // To the process, not the thread: any thread that does not block the signal may take it.
    if (index == killAt)
        kill (getpid(), killSignal);

    // Another user's move in a folder both can write: the checked name now leads elsewhere.
    if (index == swapAt)
    {
        rename (swapPath, swapAway);
        symlink (swapLink, swapPath);
    }

    if (matchText != NULL && ! matched && path != NULL && strcmp (name, matchCall) == 0 && strstr (path, matchText) != NULL)
    {
        matched = 1;
        return 1;
    }

    return index == failAt;
}

enum Decision
{
    outside,
    inside,
    failIt
};

// For calls that name up to two paths; the resolved first path lands in resolved (if given).
static enum Decision checkPaths (const char* name, int dirfd, const char* path, int dirfd2, const char* path2,
                                 char* resolved)
{
    ensureInitialised();

    if (! active || busy)
        return outside;

    const int savedErrno = errno;
    ++busy;
    char first[maxPath], second[maxPath];
    const int firstIn = resolve (dirfd, path, first) && isUnderPrefix (first);
    const int secondIn = path2 != NULL && resolve (dirfd2, path2, second) && isUnderPrefix (second);
    enum Decision d = outside;

    if (firstIn || secondIn)
    {
        pthread_mutex_lock (&lock);
        const char* shown = path2 != NULL ? (firstIn ? first : path) : first;
        const char* shown2 = path2 != NULL ? (secondIn ? second : path2) : NULL;
        d = countLocked (name, shown, shown2) ? failIt : inside;
        pthread_mutex_unlock (&lock);
    }

    if (resolved != NULL)
    {
        if (firstIn)
            strcpy (resolved, first);
        else
            resolved[0] = '\0';
    }

    --busy;
    errno = savedErrno;
    return d;
}

static enum Decision checkPath (const char* name, int dirfd, const char* path)
{
    return checkPaths (name, dirfd, path, AT_FDCWD, NULL, NULL);
}

static enum Decision checkFds (const char* name, int fd, int fd2)
{
    ensureInitialised();

    if (! active || busy)
        return outside;

    const int savedErrno = errno;
    ++busy;
    enum Decision d = outside;
    pthread_mutex_lock (&lock);
    const char* path = fd >= 0 && fd < maxTrackedFd ? fdPaths[fd] : NULL;
    const char* path2 = fd2 >= 0 && fd2 < maxTrackedFd ? fdPaths[fd2] : NULL;

    if (path != NULL || path2 != NULL)
    {
        const char* shown = path != NULL ? path : path2;
        d = countLocked (name, shown, path != NULL && path2 != NULL ? path2 : NULL) ? failIt : inside;
    }

    pthread_mutex_unlock (&lock);
    --busy;
    errno = savedErrno;
    return d;
}

static enum Decision checkFd (const char* name, int fd)
{
    return checkFds (name, fd, -1);
}

static void setTracked (int fd, const char* path)
{
    if (fd < 0 || fd >= maxTrackedFd)
        return;

    const int savedErrno = errno;
    ++busy;
    char* copy = path != NULL && path[0] != '\0' ? strdup (path) : NULL;
    pthread_mutex_lock (&lock);
    char* old = fdPaths[fd];
    fdPaths[fd] = copy;
    pthread_mutex_unlock (&lock);
    free (old);
    --busy;
    errno = savedErrno;
}

static void copyTracked (int from, int to)
{
    char path[maxPath];
    path[0] = '\0';
    pthread_mutex_lock (&lock);

    if (from >= 0 && from < maxTrackedFd && fdPaths[from] != NULL)
        snprintf (path, sizeof (path), "%s", fdPaths[from]);

    pthread_mutex_unlock (&lock);
    setTracked (to, path);
}

static int pathErrno (void)
{
    return failErrnoOverride != 0 ? failErrnoOverride : EACCES;
}
static int fdErrno (void)
{
    return failErrnoOverride != 0 ? failErrnoOverride : EIO;
}

static void writeCountFile (void)
{
    if (countFile == NULL || getpid() != ownerPid)
        return;

    ++busy;
    char text[32];
    const int n = snprintf (text, sizeof (text), "%llu\n", counted);
    const int fd = open (countFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd >= 0)
    {
        const ssize_t ignored = write (fd, text, (size_t) n);
        (void) ignored;
        close (fd);
    }

    --busy;
}

__attribute__ ((destructor)) static void shimUnloaded (void)
{
    writeCountFile();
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
