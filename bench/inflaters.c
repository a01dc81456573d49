/* Single-thread inflate throughput of zlib, ISA-L igzip and libdeflate on the deflated entries of
   one archive, in memory (no file system): the streaming two write 1 MiB pieces into one reused
   buffer, libdeflate fills one whole buffer per entry, as it would fill a mapped output file.
   Each output is checked against the entry's CRC-32 once.

   inflaters ARCHIVE [rounds]      prints one line per inflater: best time and MB/s of output */
#define _GNU_SOURCE
#include "zip-entries.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#ifdef HAVE_ISAL
 #include <isa-l/igzip_lib.h>
#endif
#ifdef HAVE_LIBDEFLATE
 #include <libdeflate.h>
#endif

#define CHUNK (1 << 20)

static unsigned char* chunk;
/* Holds one entry's complete output, so it is sized by the largest entry in the archive. */
static unsigned char* whole;
/* Running checksum of the current entry's output and also the switch for it: measure sets it to
   UINT32_MAX to have the inflaters skip the checksum. */
static uint32_t crc;

static int inflate_zlib (const struct zip_entry* e)
{
    z_stream z;
    memset (&z, 0, sizeof z);
    inflateInit2 (&z, -MAX_WBITS);
    z.next_in = (unsigned char*) e->data;
    z.avail_in = (uInt) e->compressed_size;
    int status = Z_OK;

    /* Any status but Z_OK ends the loop, and only Z_STREAM_END counts as success. Truncated input
       ends it too, with Z_BUF_ERROR once no progress is possible. */
    while (status == Z_OK)
    {
        z.next_out = chunk;
        z.avail_out = CHUNK;
        status = inflate (&z, Z_NO_FLUSH);

        if (crc != UINT32_MAX)
            crc = (uint32_t) crc32 (crc, chunk, CHUNK - z.avail_out);
    }

    inflateEnd (&z);
    return status == Z_STREAM_END;
}

#ifdef HAVE_ISAL
static int inflate_isal (const struct zip_entry* e)
{
    static struct inflate_state state;
    isal_inflate_init (&state);
    state.crc_flag = ISAL_DEFLATE;
    state.next_in = (unsigned char*) e->data;
    state.avail_in = (uint32_t) e->compressed_size;

    while (state.block_state != ISAL_BLOCK_FINISH)
    {
        state.next_out = chunk;
        state.avail_out = CHUNK;

        if (isal_inflate (&state) != ISAL_DECOMP_OK)
            return 0;

        if (crc != UINT32_MAX)
            crc = (uint32_t) crc32 (crc, chunk, CHUNK - state.avail_out);

        /* A round that yields nothing before the final block is finished counts as failure;
           otherwise truncated input would keep the loop running. */
        if (state.avail_out == CHUNK && state.block_state != ISAL_BLOCK_FINISH)
            return 0;
    }

    return 1;
}
#endif

#ifdef HAVE_LIBDEFLATE
static int inflate_libdeflate (const struct zip_entry* e)
{
    static struct libdeflate_decompressor* d;

    if (d == NULL)
        d = libdeflate_alloc_decompressor();

    size_t actual = 0;
    /* Success alone is not enough: libdeflate also accepts output shorter than the buffer when it
       can report the size. */
    const int ok = libdeflate_deflate_decompress (d, e->data, e->compressed_size, whole, e->size, &actual) == LIBDEFLATE_SUCCESS
                   && actual == e->size;

    if (crc != UINT32_MAX)
        crc = (uint32_t) crc32 (crc, whole, actual);

    return ok;
}
#endif

static double now (void)
{
    struct timespec t;
    /* The monotonic clock does not jump when the system time is set, so differences between two
       readings are true durations. */
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

/* Runs the inflater over all deflated entries rounds + 1 times: with 5 rounds there are six
   passes, of which the first is left out of the figure. */
static void measure (const char* name, int (*inflater) (const struct zip_entry*), const struct zip_entry* entries, int count, int rounds)
{
    size_t bytes = 0;
    int ok = 1;

    /* The first round checks every entry's CRC; the best of the rest is the figure. */
    double best = 1e30;

    for (int round = 0; round <= rounds; ++round)
    {
        const double start = now();

        for (int i = 0; i < count; ++i)
        {
            /* Method 8 is deflate; stored entries have nothing to inflate. */
            if (entries[i].method != 8)
                continue;

            /* 0 is the starting value of a CRC-32. The later rounds switch the checksum off so
               that their time is that of inflating alone. */
            crc = round == 0 ? 0 : UINT32_MAX;
            /* The call stands before ok, so it still runs after an earlier failure and each round
               does the same work. */
            ok = inflater (&entries[i]) && ok;

            if (round == 0)
            {
                ok = ok && crc == entries[i].crc;
                /* Added up in the first round only, so it is the output of one pass: 200 MB with a
                   best time of 0.5 s prints 400 MB/s. */
                bytes += entries[i].size;
            }
        }

        const double seconds = now() - start;

        if (round > 0 && seconds < best)
            best = seconds;
    }

    printf ("%-11s %8.1f ms  %7.0f MB/s  %s\n", name, best * 1e3, (double) bytes / best / 1e6, ok ? "output matches the CRCs" : "WRONG OUTPUT");
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf (stderr, "usage: inflaters ARCHIVE [rounds]\n");
        return 2;
    }

    const int rounds = argc > 2 ? atoi (argv[2]) : 5;
    const int fd = open (argv[1], O_RDONLY);
    struct stat info;

    if (fd < 0 || fstat (fd, &info) != 0)
        return perror (argv[1]), 1;

    /* MAP_POPULATE reads the archive in beforehand, so the timed loops do not wait for the disk. */
    const unsigned char* archive = (const unsigned char*) mmap (NULL, (size_t) info.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    struct zip_entry* entries;
    /* A failed mapping becomes -1 and shares the error exit of an archive that cannot be read. */
    const int count = archive == MAP_FAILED ? -1 : zip_entries (archive, (size_t) info.st_size, &entries);

    if (count < 0)
        return fprintf (stderr, "%s: not an archive this program reads\n", argv[1]), 1;

    size_t largest = 0, total = 0, packed = 0;
    int deflated = 0;

    /* The totals cover deflated entries only, as these are what is measured, while largest takes
       in stored entries too and can only make the buffer bigger. */
    for (int i = 0; i < count; ++i)
    {
        if (entries[i].method == 8)
        {
            ++deflated;
            total += entries[i].size;
            packed += entries[i].compressed_size;
        }

        if (entries[i].size > largest)
            largest = entries[i].size;
    }

    chunk = (unsigned char*) malloc (CHUNK);
    /* The extra byte keeps the size above zero even if every entry is empty. */
    whole = (unsigned char*) malloc (largest + 1);
    memset (whole, 0, largest + 1); /* its pages are in place before the timing */
    printf ("%d deflated entries: %.1f MB from %.1f MB (%.1f %%)\n", deflated, (double) total / 1e6, (double) packed / 1e6, 100.0 * (double) packed / (double) total);

    measure ("zlib", inflate_zlib, entries, count, rounds);
#ifdef HAVE_ISAL
    measure ("isa-l", inflate_isal, entries, count, rounds);
#endif
#ifdef HAVE_LIBDEFLATE
    measure ("libdeflate", inflate_libdeflate, entries, count, rounds);
#endif
    return 0;
}
