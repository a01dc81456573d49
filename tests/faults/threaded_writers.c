/*
    A program whose file calls interleave differently on every run, for the fault shim's self-check:
    each of its threads writes one byte at a time to a file of its own in a folder, named as the
    installer names its copies ("t<thread>.new-<32 hex digits>", a fresh identifier each run), with
    a short random pause after each write. Every write that fails is reported on stdout as
    "t<thread> write <n> failed" (n counts from 1).

    Usage: threaded_writers <folder> <threads> <writes per thread>
*/

#define _GNU_SOURCE

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum
{
    maxThreads = 16
};

struct Writer
{
    pthread_t thread;
    int number;
    unsigned int seed;
    char path[4096];
};

static int writes;
static pthread_barrier_t start;

static void* writeBytes (void* argument)
{
    struct Writer* writer = argument;
    const int fd = open (writer->path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    // Both threads begin together, so that neither finishes before the other has started.
    pthread_barrier_wait (&start);

    if (fd < 0)
    {
        dprintf (1, "t%d open failed\n", writer->number);
        return NULL;
    }

    for (int n = 1; n <= writes; ++n)
    {
        if (write (fd, "x", 1) != 1)
            dprintf (1, "t%d write %d failed\n", writer->number, n);

        const struct timespec pause = { 0, (long) (rand_r (&writer->seed) % 50) * 1000 };
        nanosleep (&pause, NULL);
    }

    close (fd);
    return NULL;
}

int main (int argc, char** argv)
{
    const int threads = argc == 4 ? atoi (argv[2]) : 0;
    writes = argc == 4 ? atoi (argv[3]) : 0;

    if (threads < 2 || threads > maxThreads || writes < 1)
    {
        fprintf (stderr, "usage: threaded_writers <folder> <threads 2-%d> <writes per thread>\n", maxThreads);
        return 2;
    }

    struct timespec now;
    clock_gettime (CLOCK_REALTIME, &now);
    unsigned int seed = (unsigned int) (now.tv_nsec ^ (getpid() << 16));
    char identifier[33];

    for (int i = 0; i < 32; ++i)
        identifier[i] = "0123456789abcdef"[rand_r (&seed) % 16];

    identifier[32] = '\0';

    struct Writer writers[maxThreads];
    pthread_barrier_init (&start, NULL, (unsigned int) threads);

    for (int i = 0; i < threads; ++i)
    {
        writers[i].number = i;
        writers[i].seed = seed + (unsigned int) i;
        snprintf (writers[i].path, sizeof (writers[i].path), "%s/t%d.new-%s", argv[1], i, identifier);

        if (pthread_create (&writers[i].thread, NULL, writeBytes, &writers[i]) != 0)
            return 1;
    }

    for (int i = 0; i < threads; ++i)
        pthread_join (writers[i].thread, NULL);

    return 0;
}
