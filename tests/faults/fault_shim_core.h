/*
    The core that both fault shims share (fault_shim.c on Linux, fault_shim_darwin.c on macOS): the
    settings read from the environment, path resolution, counting, the decision to fail, kill or
    swap at a call, the log and the count file. Each shim keeps its own way into the process (symbol
    wrapping with LD_PRELOAD, dyld's interposing table) and includes this file once, after its
    system headers, having defined:

      SHIM_RESOLVE_REALS()            finds the real functions, before anything else runs
      SHIM_HAVE_REALS                 non-zero once the real open, write and close can be called
      SHIM_OPEN, SHIM_WRITE, SHIM_CLOSE, SHIM_RENAME, SHIM_SYMLINK
                                      the real calls that the shim itself makes (with busy raised)
      shimFolderPath (fd, out, size)  the path that the folder descriptor fd was opened with, in out;
                                      returns 0 when it cannot be read

    The environment variables and what they do are described in fault_shim.c.
*/

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum
{
    maxTrackedFd = 4096,
    maxPath = 2 * PATH_MAX,
    maxKillSignals = 8,
    maxKey = 2 * maxPath + 128
};

static pthread_once_t initOnce = PTHREAD_ONCE_INIT;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char prefix[maxPath];
static size_t prefixLength;
static int active;
static unsigned long long failAt;
static unsigned long long killAt;
static int killSignals[maxKillSignals] = { SIGKILL };
static int killSignalCount = 1;
static const char* persist;
static int failing;
static unsigned long long counted;
static int failErrnoOverride;
static const char* countFile;
static unsigned long fsTypeOverride;

struct Match
{
    char call[64];
    const char* text;
    int matched;
    unsigned long long skip; // matching calls to let pass before the one that counts
};

static struct Match failMatch, killMatch, swapMatch, pauseMatch;

// A call named by its key: "<call>#<occurrence> <path>[ -> <path2>]", the paths with the run's
// identifiers masked; the same call on every run however threads interleave.
struct Keyed
{
    const char* key;
    const char* action; // as written to the reached file
    int reached;
};

static struct Keyed failKey = { NULL, "fail", 0 }, killKey = { NULL, "kill", 0 }, swapKey = { NULL, "swap", 0 },
                    pauseKey = { NULL, "pause", 0 };
static int keying;
static const char* keyLogFile;
static const char* reachedFile;

// The occurrences counted so far of each call and masked path: an open-addressing hash table,
// guarded by the lock.
struct KeyCount
{
    char* text;
    unsigned long long count;
};

static struct KeyCount* keyCounts;
static size_t keyCapacity, keyUsed;
static const char* pauseFile;
static int exchangeErrno;
static unsigned long long swapAt;
static const char* swapPath;
static const char* swapAway;
static const char* swapLink;
static const char* logFile;
static pid_t ownerPid;
static char* fdPaths[maxTrackedFd];

// Set while the shim does its own work or is inside a real call (the C library calls itself, and
// on macOS across images, where those calls are interposed too), so that nothing is counted twice.
static __thread int busy;

static int shimFolderPath (int fd, char* out, size_t size);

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

static void readMatch (const char* variable, struct Match* match)
{
    const char* value = getenv (variable);
    const char* space = value != NULL ? strchr (value, ' ') : NULL;

    if (space != NULL && (size_t) (space - value) < sizeof (match->call))
    {
        memcpy (match->call, value, (size_t) (space - value));
        match->text = space + 1;
    }
}

static unsigned long long readIndex (const char* variable)
{
    const char* text = getenv (variable);
    return text != NULL ? strtoull (text, NULL, 10) : 0;
}

static void resetAfterFork (void)
{
    pthread_mutex_init (&lock, NULL);
}

static void initialise (void)
{
    SHIM_RESOLVE_REALS();

    ownerPid = getpid();
    pthread_atfork (NULL, NULL, resetAfterFork);

    const char* p = getenv ("FAULT_PREFIX");

    if (p == NULL || p[0] != '/' || strlen (p) >= sizeof (prefix))
        return;

    strcpy (prefix, p);
    normalise (prefix);
    prefixLength = strcmp (prefix, "/") == 0 ? 0 : strlen (prefix);

    failAt = readIndex ("FAULT_NTH");
    killAt = readIndex ("FAULT_KILL_AT");

    const char* signalText = getenv ("FAULT_KILL_SIGNAL");

    if (signalText != NULL)
    {
        killSignalCount = 0;

        for (const char* s = signalText; *s != '\0' && killSignalCount < maxKillSignals; ++s)
        {
            killSignals[killSignalCount++] = atoi (s);

            while (s[1] != '\0' && *s != ',')
                ++s;
        }
    }

    persist = getenv ("FAULT_PERSIST");

    const char* e = getenv ("FAULT_ERRNO");
    failErrnoOverride = e != NULL ? atoi (e) : 0;

    readMatch ("FAULT_FAIL_MATCHING", &failMatch);
    readMatch ("FAULT_KILL_MATCHING", &killMatch);
    readMatch ("FAULT_SWAP_MATCHING", &swapMatch);
    readMatch ("FAULT_PAUSE_MATCHING", &pauseMatch);
    pauseFile = getenv ("FAULT_PAUSE_FILE");
    pauseMatch.skip = readIndex ("FAULT_PAUSE_NTH") > 1 ? readIndex ("FAULT_PAUSE_NTH") - 1 : 0;

    if (pauseFile == NULL)
        pauseMatch.text = NULL;

    const char* exchangeText = getenv ("FAULT_EXCHANGE_ERRNO");
    exchangeErrno = exchangeText != NULL ? atoi (exchangeText) : 0;

    swapAt = readIndex ("FAULT_SWAP_AT");
    swapPath = getenv ("FAULT_SWAP_PATH");
    swapAway = getenv ("FAULT_SWAP_AWAY");
    swapLink = getenv ("FAULT_SWAP_LINK");

    if (swapPath == NULL || swapAway == NULL || swapLink == NULL)
    {
        swapAt = 0;
        swapMatch.text = NULL;
    }

    failKey.key = getenv ("FAULT_FAIL_KEY");
    killKey.key = getenv ("FAULT_KILL_KEY");
    swapKey.key = swapPath != NULL && swapAway != NULL && swapLink != NULL ? getenv ("FAULT_SWAP_KEY") : NULL;
    pauseKey.key = pauseFile != NULL ? getenv ("FAULT_PAUSE_KEY") : NULL;
    keyLogFile = getenv ("FAULT_KEY_LOG");
    reachedFile = getenv ("FAULT_REACHED_FILE");
    keying = keyLogFile != NULL || failKey.key != NULL || killKey.key != NULL || swapKey.key != NULL
             || pauseKey.key != NULL;

    const char* fsType = getenv ("FAULT_FSTYPE");
    fsTypeOverride = fsType != NULL ? strtoul (fsType, NULL, 0) : 0;

    countFile = getenv ("FAULT_COUNT_FILE");
    logFile = getenv ("FAULT_LOG");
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

//==============================================================================
static int isUnderPrefix (const char* absolute)
{
    return strncmp (absolute, prefix, prefixLength) == 0
           && (absolute[prefixLength] == '\0' || absolute[prefixLength] == '/');
}

// The path the shim saw a descriptor opened with, below the prefix: where the system cannot name a
// descriptor (Linux without /proc), the folders a run opens by descriptor are still known by it.
static int trackedPath (int fd, char* out, size_t size)
{
    if (fd < 0 || fd >= maxTrackedFd)
        return 0;

    pthread_mutex_lock (&lock);
    const int found = fdPaths[fd] != NULL && (size_t) snprintf (out, size, "%s", fdPaths[fd]) < size;
    pthread_mutex_unlock (&lock);
    return found;
}

// Makes path absolute against dirfd (or the cwd), normalised. Returns 0 if it cannot.
static int resolve (int dirfd, const char* path, char* out)
{
    // Headers mark most path arguments nonnull; hide that so the check survives inlining.
    __asm__ ("" : "+r" (path));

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
        else if (! shimFolderPath (dirfd, base, sizeof (base)) && ! trackedPath (dirfd, base, sizeof (base)))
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
    if (logFile == NULL || ! SHIM_HAVE_REALS)
        return;

    char line[2 * maxPath + 128];
    int n = secondPath != NULL ? snprintf (line, sizeof (line), "%llu %s %s -> %s\n", index, name, path, secondPath)
                               : snprintf (line, sizeof (line), "%llu %s %s\n", index, name, path);

    if (n <= 0)
        return;

    if ((size_t) n >= sizeof (line))
        n = (int) sizeof (line) - 1;

    const int fd = SHIM_OPEN (logFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

    if (fd >= 0)
    {
        const ssize_t ignored = SHIM_WRITE (fd, line, (size_t) n);
        (void) ignored;
        SHIM_CLOSE (fd);
    }
}

// True when name is in the comma-separated list ("*" names every call).
static int isListed (const char* list, const char* name)
{
    const size_t length = strlen (name);

    for (const char* p = list; p != NULL && *p != '\0';)
    {
        const char* end = strchr (p, ',');
        const size_t n = end != NULL ? (size_t) (end - p) : strlen (p);

        if ((n == 1 && *p == '*') || (n == length && strncmp (p, name, n) == 0))
            return 1;

        p = end != NULL ? end + 1 : NULL;
    }

    return 0;
}

static int isMatch (struct Match* match, const char* name, const char* path)
{
    if (match->text == NULL || match->matched || path == NULL
        || (strcmp (match->call, "*") != 0 && strcmp (name, match->call) != 0) || strstr (path, match->text) == NULL)
        return 0;

    if (match->skip > 0)
    {
        --match->skip;
        return 0;
    }

    match->matched = 1;
    return 1;
}

// Writes the call's path into the pause file and waits, polling, until it is gone: a test acts there as
// another user would, however much that takes. Bounded, so that a test that never answers ends the wait.
static void pauseAt (const char* path)
{
    const int fd = SHIM_OPEN (pauseFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    if (fd < 0)
        return;

    char line[maxPath + 2];
    const int n = snprintf (line, sizeof (line), "%s\n", path);
    const ssize_t ignored = SHIM_WRITE (fd, line, n > 0 && (size_t) n < sizeof (line) ? (size_t) n : 0);
    (void) ignored;
    SHIM_CLOSE (fd);

    const struct timespec step = { 0, 2000000 };

    for (int waited = 0; waited < 60000 / 2; ++waited)
    {
        const int still = SHIM_OPEN (pauseFile, O_RDONLY | O_CLOEXEC);

        if (still < 0)
            return;

        SHIM_CLOSE (still);
        nanosleep (&step, NULL);
    }
}

static void appendLine (const char* file, const char* line, size_t length)
{
    const int fd = SHIM_OPEN (file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

    if (fd >= 0)
    {
        const ssize_t ignored = SHIM_WRITE (fd, line, length);
        (void) ignored;
        SHIM_CLOSE (fd);
    }
}

static int isHex (char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Appends text to out at *used with each run of exactly 32 lowercase hex digits (a run's random
// identifier: staging folder, .new- and .old- siblings, journal) as "<id>"; returns 0 if it did not fit.
static int appendMasked (char* out, size_t size, size_t* used, const char* text)
{
    for (const char* p = text; *p != '\0';)
    {
        size_t run = 0;

        while (isHex (p[run]))
            ++run;

        const char* piece = run == 32 ? "<id>" : p;
        const size_t length = run == 32 ? 4 : (run > 0 ? run : 1);

        if (*used + length >= size)
            return 0;

        memcpy (out + *used, piece, length);
        *used += length;
        p += run > 0 ? run : 1;
    }

    out[*used] = '\0';
    return 1;
}

static unsigned long long hashOf (const char* text)
{
    unsigned long long h = 1469598103934665603ull;

    for (const unsigned char* p = (const unsigned char*) text; *p != '\0'; ++p)
        h = (h ^ *p) * 1099511628211ull;

    return h;
}

// The number of times text has been seen, this one included; 0 if the table cannot grow. Lock held.
static unsigned long long nextOccurrence (const char* text)
{
    if (keyUsed * 2 >= keyCapacity)
    {
        const size_t capacity = keyCapacity == 0 ? 1024 : keyCapacity * 2;
        struct KeyCount* table = calloc (capacity, sizeof (struct KeyCount));

        if (table == NULL)
            return 0;

        for (size_t i = 0; i < keyCapacity; ++i)
        {
            if (keyCounts[i].text == NULL)
                continue;

            size_t j = (size_t) hashOf (keyCounts[i].text) & (capacity - 1);

            while (table[j].text != NULL)
                j = (j + 1) & (capacity - 1);

            table[j] = keyCounts[i];
        }

        free (keyCounts);
        keyCounts = table;
        keyCapacity = capacity;
    }

    size_t i = (size_t) hashOf (text) & (keyCapacity - 1);

    while (keyCounts[i].text != NULL && strcmp (keyCounts[i].text, text) != 0)
        i = (i + 1) & (keyCapacity - 1);

    if (keyCounts[i].text == NULL)
    {
        keyCounts[i].text = strdup (text);

        if (keyCounts[i].text == NULL)
            return 0;

        ++keyUsed;
    }

    return ++keyCounts[i].count;
}

// The call's key, "<call>#<occurrence> <masked path>[ -> <masked path2>]", in out; the occurrence
// counts the calls with the same name and masked paths, this one included. Lock held.
static int makeKey (const char* name, const char* path, const char* secondPath, char* out, size_t size)
{
    static char text[maxKey];
    size_t used = (size_t) snprintf (text, sizeof (text), "%s ", name);

    if (used >= sizeof (text) || ! appendMasked (text, sizeof (text), &used, path))
        return 0;

    if (secondPath != NULL
        && (! appendMasked (text, sizeof (text), &used, " -> ") || ! appendMasked (text, sizeof (text), &used, secondPath)))
        return 0;

    const char* space = strchr (text, ' ');
    const int n = snprintf (out, size, "%s#%llu%s", name, nextOccurrence (text), space);
    return n > 0 && (size_t) n < size;
}

// True once, at the call whose key is the point's; notes in the reached file that it came.
static int isKeyed (struct Keyed* point, const char* key, unsigned long long index)
{
    if (point->key == NULL || point->reached || key == NULL || strcmp (point->key, key) != 0)
        return 0;

    point->reached = 1;

    if (reachedFile != NULL && SHIM_HAVE_REALS)
    {
        char line[maxKey + 64];
        const int n = snprintf (line, sizeof (line), "%s %llu %s\n", point->action, index, key);

        if (n > 0)
            appendLine (reachedFile, line, (size_t) n < sizeof (line) ? (size_t) n : sizeof (line) - 1);
    }

    return 1;
}

// Counts one call, with the lock held and busy raised; returns non-zero if it is the one to fail.
static int countLocked (const char* name, const char* path, const char* secondPath)
{
    const unsigned long long index = ++counted;
    appendLog (index, name, path, secondPath);

    static char keyText[maxKey];
    const char* key = keying && makeKey (name, path, secondPath, keyText, sizeof (keyText)) ? keyText : NULL;

    if (key != NULL && keyLogFile != NULL && SHIM_HAVE_REALS)
    {
        char line[maxKey + 32];
        const int n = snprintf (line, sizeof (line), "%llu %s\n", index, key);

        if (n > 0)
            appendLine (keyLogFile, line, (size_t) n < sizeof (line) ? (size_t) n : sizeof (line) - 1);
    }

    // Each keyed point is looked at on every call, so that the reached file says when it came.
    const int killKeyed = isKeyed (&killKey, key, index);
    const int swapKeyed = isKeyed (&swapKey, key, index);
    const int pauseKeyed = isKeyed (&pauseKey, key, index);
    const int failKeyed = isKeyed (&failKey, key, index);

    // To the process, not the thread: any thread that does not block the signal may take it.
    if (index == killAt || isMatch (&killMatch, name, path) || killKeyed)
        for (int i = 0; i < killSignalCount; ++i)
            kill (getpid(), killSignals[i]);

    // Another user's move in a folder both can write: the checked name now leads elsewhere.
    if ((index == swapAt || isMatch (&swapMatch, name, path) || swapKeyed) && SHIM_HAVE_REALS)
    {
        SHIM_RENAME (swapPath, swapAway);
        SHIM_SYMLINK (swapLink, swapPath);
    }

    if ((isMatch (&pauseMatch, name, path) || pauseKeyed) && SHIM_HAVE_REALS)
        pauseAt (path);

    const int fail = (failing && isListed (persist, name)) || index == failAt || isMatch (&failMatch, name, path)
                     || failKeyed;
    failing = failing || (fail && persist != NULL);
    return fail;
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
        const char* shown = path2 != NULL ? (firstIn ? first : path) : first;
        const char* shown2 = path2 != NULL ? (secondIn ? second : path2) : NULL;
        pthread_mutex_lock (&lock);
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

// For calls on up to two fds, counted when either was opened under the prefix.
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
        d = countLocked (name, path != NULL ? path : path2, path != NULL ? path2 : NULL) ? failIt : inside;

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

//==============================================================================
static void writeCountFile (void)
{
    if (! active || countFile == NULL || getpid() != ownerPid || ! SHIM_HAVE_REALS)
        return;

    ++busy;
    char text[32];
    pthread_mutex_lock (&lock);
    const int n = snprintf (text, sizeof (text), "%llu\n", counted);
    pthread_mutex_unlock (&lock);

    const int fd = SHIM_OPEN (countFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd >= 0)
    {
        const ssize_t ignored = SHIM_WRITE (fd, text, (size_t) n);
        (void) ignored;
        SHIM_CLOSE (fd);
    }

    --busy;
}

// Runs after exit()'s handlers and static destructors, so calls made by those are included.
__attribute__ ((destructor)) static void shimUnloaded (void)
{
    writeCountFile();
}
