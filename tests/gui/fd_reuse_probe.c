/* Catches a descriptor closed twice while another thread reuses its number: JUCE's ChildProcess
   (the desktop-settings queries of its display start on Linux) fcloses its pipe and then closes the
   same number again. Harmless alone; fatal to whatever another thread opened in between. The
   probe widens that gap (a pause after each fclose of a pipe) and slows the other threads' opens,
   so that such an overlap, wherever the program allows one, happens at once; each reuse it sees
   is written to the file FD_REUSE_LOG names, with every second close of a pipe it saw. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static __thread int lastClosedPipe = -1;

/* The number fclose freed that its thread may close again, and the opens other threads made
   meanwhile: any of them could have been given that number. */
static volatile int freedPipe = -1;
static volatile int opensWhileFreed = 0;

static void pause_ms (long ms)
{
    struct timespec t = { 0, ms * 1000000L };
    nanosleep (&t, NULL);
}

static int onMainThread (void)
{
    return (pid_t) syscall (SYS_gettid) == getpid();
}

static void report (const char* line)
{
    const char* path = getenv ("FD_REUSE_LOG");

    if (path == NULL)
        return;

    int log = (int) syscall (SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);

    if (log < 0)
        return;

    ssize_t written = write (log, line, strlen (line));
    (void) written;
    syscall (SYS_close, log);
}

int fclose (FILE* stream)
{
    int (*realFclose) (FILE*) = (int (*) (FILE*)) dlsym (RTLD_NEXT, "fclose");
    int fd = stream != NULL ? fileno (stream) : -1;
    struct stat info;
    int isPipe = fd > 2 && fstat (fd, &info) == 0 && S_ISFIFO (info.st_mode);
    int result = realFclose (stream);

    if (isPipe)
    {
        __atomic_store_n (&opensWhileFreed, 0, __ATOMIC_SEQ_CST);
        __atomic_store_n (&freedPipe, fd, __ATOMIC_SEQ_CST);
        lastClosedPipe = fd;
        pause_ms (40);
    }

    return result;
}

int close (int fd)
{
    if (fd >= 0 && fd == lastClosedPipe)
    {
        __atomic_store_n (&freedPipe, -1, __ATOMIC_SEQ_CST);
        int opens = __atomic_load_n (&opensWhileFreed, __ATOMIC_SEQ_CST);

        char line[128];
        snprintf (line, sizeof line, "pipe %d closed again; other threads opened %d files meanwhile\n", fd, opens);
        report (line);
    }

    lastClosedPipe = -1;
    return (int) syscall (SYS_close, fd);
}

static int slowOpen (void)
{
    if (! onMainThread())
    {
        pause_ms (2);

        if (__atomic_load_n (&freedPipe, __ATOMIC_SEQ_CST) >= 0)
            __atomic_add_fetch (&opensWhileFreed, 1, __ATOMIC_SEQ_CST);
    }

    return 0;
}

/* open, open64 and openat alike: the mode is there only when the flags create. */
#define SLOW_OPEN(type, name, ...)                                                                           \
    {                                                                                                        \
        type real = (type) dlsym (RTLD_NEXT, name);                                                          \
        mode_t mode = 0;                                                                                     \
                                                                                                             \
        if (flags & (O_CREAT | O_TMPFILE))                                                                   \
        {                                                                                                    \
            va_list arguments;                                                                               \
            va_start (arguments, flags);                                                                     \
            mode = (mode_t) va_arg (arguments, int);                                                         \
            va_end (arguments);                                                                              \
        }                                                                                                    \
                                                                                                             \
        slowOpen();                                                                                          \
        return real (__VA_ARGS__, flags, mode);                                                              \
    }

typedef int (*OpenFunction) (const char*, int, ...);
typedef int (*OpenAtFunction) (int, const char*, int, ...);

int open (const char* path, int flags, ...) SLOW_OPEN (OpenFunction, "open", path)
int open64 (const char* path, int flags, ...) SLOW_OPEN (OpenFunction, "open64", path)
int openat (int folder, const char* path, int flags, ...) SLOW_OPEN (OpenAtFunction, "openat", folder, path)

/* What fortified callers (and fontconfig) reach instead of open. */
int __open_2 (const char* path, int flags)
{
    int (*realOpen) (const char*, int) = (int (*) (const char*, int)) dlsym (RTLD_NEXT, "__open_2");
    slowOpen();
    return realOpen (path, flags);
}

int __open64_2 (const char* path, int flags)
{
    int (*realOpen) (const char*, int) = (int (*) (const char*, int)) dlsym (RTLD_NEXT, "__open64_2");
    slowOpen();
    return realOpen (path, flags);
}
