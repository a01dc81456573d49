/* The floor of the install benchmark: the installer's steps and durability with nothing in the way.

   mmap the archive; inflate every entry into a staging folder with 1 MiB writes (not flushed: the
   staging folder is deleted within the run);
   check every staged file's SHA-256 (libcrypto, 1 MiB reads) against the manifest; copy the four
   items beside their targets with copy_file_range, each file and folder flushed; add the plug-in
   executables' execute bits; exchange each target with its new copy (rename where there is none),
   flush the parent folders; check the installed files' digests; delete the earlier items and the
   staging folder.

   --syncfs: the installer's own flushes instead: nothing flushed one by one, the staging folder
   deleted once the copies are made, and one syncfs after the copies and one after the swap.

   floor [--inflater=zlib|isal|libdeflate] [--no-fsync | --syncfs] ARCHIVE HOME VST3DIR TMPDIR     exit status 0 or 1 */
#define _GNU_SOURCE
#include "zip-entries.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#ifdef HAVE_ISAL
 #include <isa-l/igzip_lib.h>
#endif
#ifdef HAVE_LIBDEFLATE
 #include <libdeflate.h>
#endif

#define CHUNK (1 << 20)
#define EXECUTABLE "/Contents/MacOS/Torvel Quenix Lite"

/* Compared by name in extract, so a name that is not built in is noticed only at the first entry
   that is not stored. */
static const char* inflater = "zlib";
static int flushes = 1; /* --no-fsync: what durability costs, for reference only */
static int wholeFlushes = 0; /* --syncfs */
/* One buffer of CHUNK bytes, allocated in main and shared by the streaming inflaters and
   digest_matches. Its contents last only until the next of them runs, so none of these may run in
   parallel. */
static unsigned char* chunk;

/* Ends the process at once and leaves the staging folder and any finished copies where they are.
   The message takes its reason from errno, so checks that are not system calls can set EINVAL
   first. It does not return; the int result lets remove_one use it in a conditional expression. */
static int fail (const char* what, const char* path)
{
    fprintf (stderr, "floor: %s failed: %s: %s\n", what, path, strerror (errno));
    exit (1);
}

static void write_all (int fd, const unsigned char* data, size_t size, const char* path)
{
    while (size > 0)
    {
        /* write may take fewer bytes than it was given: the loop goes on from the first byte not
           yet written. */
        const ssize_t n = write (fd, data, size);

        if (n <= 0)
            fail ("write", path);

        data += n;
        size -= (size_t) n;
    }
}

/* Serves files and folders alike: a read-only descriptor is enough for fsync, and a folder cannot
   be opened for writing. Flushing a folder makes the names in it durable, which flushing the files
   themselves does not promise. */
static void flush_path (const char* path)
{
    if (! flushes || wholeFlushes)
        return;

    const int fd = open (path, O_RDONLY | O_CLOEXEC);

    if (fd < 0 || fsync (fd) != 0 || close (fd) != 0)
        fail ("fsync", path);
}

/* One syncfs: the sandbox is one file system. */
static void sync_volume (const char* path)
{
    /* syncfs flushes the whole file system that holds the descriptor, so any path on it serves. */
    const int fd = open (path, O_RDONLY | O_CLOEXEC);

    if (fd < 0 || syncfs (fd) != 0 || close (fd) != 0)
        fail ("syncfs", path);
}

/* The file is closed in every mode, but flushed here only when neither --no-fsync nor --syncfs was
   given. */
static void finish_file (int fd, const char* path)
{
    if ((flushes && ! wholeFlushes && fsync (fd) != 0) || close (fd) != 0)
        fail ("fsync", path);
}

/* mkdir -p; a folder made durably has its parent flushed. */
static void make_folders (const char* path, int durable)
{
    struct stat info;

    /* An existing folder ends the recursion. With only /a present, /a/b/c first makes /a/b and
       flushes /a, then makes c and flushes /a/b. */
    if (stat (path, &info) == 0)
        return;

    char parent[4096];
    snprintf (parent, sizeof parent, "%s", path);
    char* slash = strrchr (parent, '/');

    if (slash != NULL && slash != parent)
    {
        *slash = 0;
        make_folders (parent, durable);
    }

    if (mkdir (path, 0777) != 0 && errno != EEXIST)
        fail ("mkdir", path);

    /* The recursion step cut parent at its last slash, so it now names the folder that received
       the new entry. */
    if (durable && slash != NULL && slash != parent)
        flush_path (parent);
}

static void inflate_zlib (const struct zip_entry* e, int fd, const char* path)
{
    z_stream z;
    memset (&z, 0, sizeof z);

    /* A negative window size tells zlib to expect raw deflate data, without the zlib header and
       checksum: zip entries have neither. */
    if (inflateInit2 (&z, -MAX_WBITS) != Z_OK)
        fail ("inflateInit2", path);

    z.next_in = (unsigned char*) e->data;
    z.avail_in = (uInt) e->compressed_size;

    /* All the input is handed over at once, so each round only needs fresh output space: 2.5 MiB
       of output leaves as pieces of 1, 1 and 0.5 MiB. On truncated data inflate can make no
       progress and returns Z_BUF_ERROR, which ends the program instead of looping. */
    for (int status = Z_OK; status != Z_STREAM_END;)
    {
        z.next_out = chunk;
        z.avail_out = CHUNK;
        status = inflate (&z, Z_NO_FLUSH);

        if (status != Z_OK && status != Z_STREAM_END)
            fail ("inflate", path);

        write_all (fd, chunk, CHUNK - z.avail_out, path);
    }

    inflateEnd (&z);
}

#ifdef HAVE_ISAL
static void inflate_isal (const struct zip_entry* e, int fd, const char* path)
{
    /* Static, and reset by isal_inflate_init for each entry, so no entry costs an allocation. */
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
            fail ("isal_inflate", path);

        write_all (fd, chunk, CHUNK - state.avail_out, path);

        /* No output, no input left and still not finished: a further round would change nothing,
           so without this test a truncated entry would loop forever. */
        if (state.avail_out == CHUNK && state.avail_in == 0 && state.block_state != ISAL_BLOCK_FINISH)
            fail ("isal_inflate (truncated)", path);
    }
}
#endif

#ifdef HAVE_LIBDEFLATE
/* The whole entry at once, straight into the mapped output file. */
static void inflate_libdeflate (const struct zip_entry* e, int fd, const char* path)
{
    /* Made at the first call and reused for every later entry. */
    static struct libdeflate_decompressor* d;

    if (d == NULL && (d = libdeflate_alloc_decompressor()) == NULL)
        fail ("libdeflate_alloc_decompressor", path);

    /* mmap rejects a length of zero, and the file just created is already complete at zero bytes. */
    if (e->size == 0)
        return;

    /* The file must have its full size before it is written through the mapping: touching a page
       beyond the end of the file raises SIGBUS. */
    if (ftruncate (fd, (off_t) e->size) != 0)
        fail ("ftruncate", path);

    /* MAP_SHARED carries the writes into the file. A writable shared mapping needs a descriptor
       open for reading too, hence O_RDWR in extract. */
    void* out = mmap (NULL, e->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);

    if (out == MAP_FAILED)
        fail ("mmap", path);

    size_t actual = 0;

    /* Given a place for the actual size, libdeflate also reports success for output shorter than
       the buffer, so the size is compared as well. */
    if (libdeflate_deflate_decompress (d, e->data, e->compressed_size, out, e->size, &actual) != LIBDEFLATE_SUCCESS
        || actual != e->size)
        fail ("libdeflate_deflate_decompress", path);

    munmap (out, e->size);
}
#endif

static void extract (const struct zip_entry* e, const char* staging)
{
    /* The folder of the entry before: entries of one folder come together, and their folders
       need making only once. */
    static char lastFolder[4096];
    char path[4096];
    snprintf (path, sizeof path, "%s/%s", staging, e->name);
    const size_t base = strlen (staging);
    char* const last = strrchr (path, '/');

    if (last > path + base)
    {
        *last = 0;

        if (strcmp (path, lastFolder) != 0)
        {
            for (char* slash = strchr (path + base + 1, '/'); slash != NULL; slash = strchr (slash + 1, '/'))
            {
                *slash = 0;

                if (mkdir (path, 0777) != 0 && errno != EEXIST)
                    fail ("mkdir", path);

                *slash = '/';
            }

            if (mkdir (path, 0777) != 0 && errno != EEXIST)
                fail ("mkdir", path);

            snprintf (lastFolder, sizeof lastFolder, "%s", path);
        }

        *last = '/';
    }

    const int fd = open (path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    if (fd < 0)
        fail ("open", path);

    if (e->method == 0)
    {
        for (size_t at = 0; at < e->size; at += CHUNK)
            write_all (fd, e->data + at, e->size - at < CHUNK ? e->size - at : CHUNK, path);
    }
    else if (strcmp (inflater, "zlib") == 0)
        inflate_zlib (e, fd, path);
#ifdef HAVE_ISAL
    else if (strcmp (inflater, "isal") == 0)
        inflate_isal (e, fd, path);
#endif
#ifdef HAVE_LIBDEFLATE
    else if (strcmp (inflater, "libdeflate") == 0)
        inflate_libdeflate (e, fd, path);
#endif
    else
    {
        errno = EINVAL;
        fail ("inflater not built in", inflater);
    }

    if (close (fd) != 0)
        fail ("close", path);
}

/* Returns 0 for a file that cannot be opened, so a missing file counts as a mismatch, while a read
   error ends the program. expected must be 64 lower-case hex digits, since the comparison is by
   text. */
static int digest_matches (const char* path, const char* expected)
{
    const int fd = open (path, O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return 0;

    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex (context, EVP_sha256(), NULL);

    for (ssize_t n; (n = read (fd, chunk, CHUNK)) != 0;)
    {
        if (n < 0)
            fail ("read", path);

        EVP_DigestUpdate (context, chunk, (size_t) n);
    }

    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex (context, digest, &length);
    EVP_MD_CTX_free (context);
    close (fd);

    /* 64 digits and the terminating zero, which the last sprintf writes at index 64. */
    char hex[65];

    for (int i = 0; i < 32; ++i)
        sprintf (hex + 2 * i, "%02x", digest[i]);

    return strcmp (hex, expected) == 0;
}

/* Copies a file, or a folder with everything below it, to a name that must not exist yet: O_EXCL
   and the plain mkdir both fail on a leftover. extract makes only regular files and folders, so
   whatever is not a regular file is treated as a folder. */
static void copy_item (const char* from, const char* to)
{
    struct stat info;

    if (lstat (from, &info) != 0)
        fail ("lstat", from);

    if (S_ISREG (info.st_mode))
    {
        const int in = open (from, O_RDONLY | O_CLOEXEC);
        const int out = open (to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);

        if (in < 0 || out < 0)
            fail ("open", to);

        /* Without offsets the call uses and advances both file positions, and it may copy less
           than CHUNK; 0 means the end of the source. */
        for (ssize_t n; (n = copy_file_range (in, NULL, out, NULL, CHUNK, 0)) != 0;)
            if (n < 0)
                fail ("copy_file_range", to);

        close (in);
        finish_file (out, to);
        return;
    }

    if (mkdir (to, info.st_mode & 07777) != 0)
        fail ("mkdir", to);

    DIR* folder = opendir (from);

    if (folder == NULL)
        fail ("opendir", from);

    for (struct dirent* d; (d = readdir (folder)) != NULL;)
    {
        if (strcmp (d->d_name, ".") == 0 || strcmp (d->d_name, "..") == 0)
            continue;

        char a[4096], b[4096];
        snprintf (a, sizeof a, "%s/%s", from, d->d_name);
        snprintf (b, sizeof b, "%s/%s", to, d->d_name);
        copy_item (a, b);
    }

    closedir (folder);
    /* Flushed after its last child is in place, so the folder's complete list of names is covered. */
    flush_path (to);
}

static int remove_one (const char* path, const struct stat* info, int kind, struct FTW* where)
{
    (void) info, (void) where;
    /* FTW_DP marks a folder whose contents have already been visited, so rmdir finds it empty.
       Returning 0 tells nftw to go on. */
    return (kind == FTW_DP ? rmdir (path) : unlink (path)) != 0 ? fail ("remove", path) : 0;
}

/* A path that does not exist is passed over: there is no earlier item on a first install, and
   --syncfs has already removed the staging folder before the last call. FTW_DEPTH visits contents
   before their folder, and FTW_PHYS removes a symbolic link itself without following it. */
static void remove_item (const char* path)
{
    struct stat info;

    if (lstat (path, &info) == 0)
        nftw (path, remove_one, 32, FTW_DEPTH | FTW_PHYS);
}

/* Keeps the text before the last slash, /a/b giving /a; path must contain a slash. */
static void parent_of (const char* path, char* out, size_t size)
{
    snprintf (out, size, "%s", path);
    *strrchr (out, '/') = 0;
}

int main (int argc, char** argv)
{
    for (; argc > 1 && strncmp (argv[1], "--", 2) == 0; ++argv, --argc)
    {
        if (strncmp (argv[1], "--inflater=", 11) == 0)
            inflater = argv[1] + 11;
        else if (strcmp (argv[1], "--no-fsync") == 0)
            flushes = 0;
        else if (strcmp (argv[1], "--syncfs") == 0)
            wholeFlushes = 1;
        else
            break;
    }

    if (argc != 5)
    {
        fprintf (stderr, "usage: floor [--inflater=zlib|isal|libdeflate] [--no-fsync | --syncfs] ARCHIVE HOME VST3DIR TMPDIR\n");
        return 2;
    }

    const char *archivePath = argv[1], *home = argv[2], *vst3 = argv[3], *tmp = argv[4];
    chunk = (unsigned char*) malloc (CHUNK);

    const int archiveFd = open (archivePath, O_RDONLY | O_CLOEXEC);
    struct stat archiveInfo;

    if (archiveFd < 0 || fstat (archiveFd, &archiveInfo) != 0)
        fail ("open", archivePath);

    const unsigned char* archive = (const unsigned char*) mmap (NULL, (size_t) archiveInfo.st_size, PROT_READ, MAP_PRIVATE, archiveFd, 0);

    if (archive == MAP_FAILED)
        fail ("mmap", archivePath);

    struct zip_entry* entries;
    const int count = zip_entries (archive, (size_t) archiveInfo.st_size, &entries);

    if (count < 2)
        fail ("reading the archive", archivePath);

    char staging[4096];
    snprintf (staging, sizeof staging, "%s/floor-staging-%d", tmp, (int) getpid());

    if (mkdir (staging, 0700) != 0)
        fail ("mkdir", staging);

    for (int i = 0; i < count; ++i)
        extract (&entries[i], staging);

    /* The manifest, one line: {"path": "...", "sha256": "..."} for every file. */
    char manifestPath[4096];
    snprintf (manifestPath, sizeof manifestPath, "%s/manifest.json", staging);
    FILE* m = fopen (manifestPath, "rb");

    if (m == NULL)
        fail ("open", manifestPath);

    fseek (m, 0, SEEK_END);
    const long manifestSize = ftell (m);
    rewind (m);
    char* manifest = (char*) calloc ((size_t) manifestSize + 1, 1);

    if (fread (manifest, 1, (size_t) manifestSize, m) != (size_t) manifestSize)
        fail ("read", manifestPath);

    fclose (m);

    /* The manifest lists every entry but itself. */
    char** paths = (char**) calloc ((size_t) count, sizeof (char*));
    char** digests = (char**) calloc ((size_t) count, sizeof (char*));
    int numFiles = 0;

    if (paths == NULL || digests == NULL)
        fail ("calloc", manifestPath);

    for (char* at = manifest; (at = strstr (at, "{\"path\": \"")) != NULL && numFiles < count; ++numFiles)
    {
        paths[numFiles] = at + 10;
        at = strchr (paths[numFiles], '"');
        *at++ = 0;
        at = strstr (at, "\"sha256\": \"");
        digests[numFiles] = at + 11;
        at = digests[numFiles] + 64;
        *at++ = 0;
    }

    if (numFiles + 1 != count)
    {
        errno = EINVAL;
        fail ("manifest", manifestPath);
    }

    for (int i = 0; i < numFiles; ++i)
    {
        char path[4096];
        snprintf (path, sizeof path, "%s/%s", staging, paths[i]);

        if (! digest_matches (path, digests[i]))
        {
            errno = EINVAL;
            fail ("digest of the staged file", path);
        }
    }

    char components[4096], support[4096];
    snprintf (components, sizeof components, "%s/Library/Audio/Plug-Ins/Components", home);
    snprintf (support, sizeof support, "%s/Library/Application Support/SENVAR/TORVEL QUENIX Lite", home);

    const char* sources[4] = { "VST3/Torvel Quenix Lite.vst3", "AU/Torvel Quenix Lite.component",
                               "Documents/Instructions", "Documents/THIRD_PARTY_NOTICES.txt" };
    char targets[4][4096], news[4][4096], olds[4][4096], parents[4][4096];
    snprintf (targets[0], 4096, "%s/Torvel Quenix Lite.vst3", vst3);
    snprintf (targets[1], 4096, "%s/Torvel Quenix Lite.component", components);
    snprintf (targets[2], 4096, "%s/Instructions", support);
    snprintf (targets[3], 4096, "%s/THIRD_PARTY_NOTICES.txt", support);

    for (int i = 0; i < 4; ++i)
    {
        char source[4096];
        snprintf (source, sizeof source, "%s/%s", staging, sources[i]);
        snprintf (news[i], 4096, "%s.new-floor", targets[i]);
        snprintf (olds[i], 4096, "%s.old-floor", targets[i]);
        parent_of (targets[i], parents[i], 4096);
        make_folders (parents[i], 1);
        copy_item (source, news[i]);
        flush_path (parents[i]);
    }

    for (int i = 0; i < 2; ++i)
    {
        char path[4096];
        snprintf (path, sizeof path, "%s" EXECUTABLE, news[i]);
        const int fd = open (path, O_RDONLY | O_CLOEXEC);

        if (fd < 0 || fchmod (fd, 0755) != 0)
            fail ("fchmod", path);

        finish_file (fd, path);
    }

    if (wholeFlushes)
    {
        remove_item (staging);
        sync_volume (parents[0]);
    }

    for (int i = 0; i < 4; ++i)
    {
        struct stat info;

        if (lstat (targets[i], &info) != 0)
        {
            if (rename (news[i], targets[i]) != 0)
                fail ("rename", targets[i]);
        }
        else if (renameat2 (AT_FDCWD, news[i], AT_FDCWD, targets[i], RENAME_EXCHANGE) != 0
                 || rename (news[i], olds[i]) != 0)
            fail ("exchange", targets[i]);
    }

    for (int i = 0; i < 4; ++i)
        flush_path (parents[i]);

    if (wholeFlushes)
        sync_volume (parents[0]);

    for (int i = 0; i < numFiles; ++i)
    {
        char path[4096];
        const char* p = paths[i];

        if (strncmp (p, "VST3/", 5) == 0)
            snprintf (path, sizeof path, "%s/%s", vst3, p + 5);
        else if (strncmp (p, "AU/", 3) == 0)
            snprintf (path, sizeof path, "%s/%s", components, p + 3);
        else
            snprintf (path, sizeof path, "%s/%s", support, p + 10);

        if (! digest_matches (path, digests[i]))
        {
            errno = EINVAL;
            fail ("digest of the installed file", path);
        }
    }

    for (int i = 0; i < 4; ++i)
        remove_item (olds[i]);

    remove_item (staging);
    return 0;
}
