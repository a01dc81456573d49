/*
 * Declares buffered streams, formatted input and output, and file renaming, including Darwin's
 * variants with flags. FILE stays an incomplete type, so callers hold pointers, obtained from
 * calls such as fopen, fdopen and popen or from the three standard streams. STUB_MACOS carries the
 * macOS version that goes with a newer call.
 */
#pragma once

// stdio(3) of Darwin's libc, with renamex_np(2) and renameatx_np(2) (macOS 10.12).
#include <stdarg.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t fpos_t;
typedef struct __sFILE FILE;
extern FILE* __stdinp;
extern FILE* __stdoutp;
extern FILE* __stderrp;
// The streams are variables of the C library reached through macros, so stdout is not a
// compile-time constant.
#define stdin __stdinp
#define stdout __stdoutp
#define stderr __stderrp
#define EOF (-1)
#define BUFSIZ 1024
#define FILENAME_MAX 1024
#define FOPEN_MAX 20
#define L_tmpnam 1024
#define TMP_MAX 308915776
#define _IOFBF 0
#define _IOLBF 1
#define _IONBF 2
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

void clearerr (FILE*);
int fclose (FILE*);
int feof (FILE*);
int ferror (FILE*);
int fflush (FILE*);
int fgetc (FILE*);
int fgetpos (FILE*, fpos_t*);
char* fgets (char*, int, FILE*);
FILE* fopen (const char*, const char*);
int fprintf (FILE*, const char*, ...);
int fputc (int, FILE*);
int fputs (const char*, FILE*);
size_t fread (void*, size_t, size_t, FILE*);
FILE* freopen (const char*, const char*, FILE*);
int fscanf (FILE*, const char*, ...);
int fseek (FILE*, long, int);
int fsetpos (FILE*, const fpos_t*);
long ftell (FILE*);
size_t fwrite (const void*, size_t, size_t, FILE*);
int getc (FILE*);
int getchar (void);
void perror (const char*);
int printf (const char*, ...);
int putc (int, FILE*);
int putchar (int);
int puts (const char*);
int remove (const char*);
int rename (const char*, const char*);
void rewind (FILE*);
int scanf (const char*, ...);
void setbuf (FILE*, char*);
int setvbuf (FILE*, char*, int, size_t);
int sprintf (char*, const char*, ...);
int sscanf (const char*, const char*, ...);
FILE* tmpfile (void);
char* tmpnam (char*);
int ungetc (int, FILE*);
int vfprintf (FILE*, const char*, va_list);
int vprintf (const char*, va_list);
int vsprintf (char*, const char*, va_list);
// Returns the length the full text would have, not what was stored: "hello" with size 4 stores
// "hel" and a terminator and returns 5. A result at or above the size means truncation.
int snprintf (char*, size_t, const char*, ...);
int vfscanf (FILE*, const char*, va_list);
int vscanf (const char*, va_list);
int vsnprintf (char*, size_t, const char*, va_list);
int vsscanf (const char*, const char*, va_list);
int asprintf (char**, const char*, ...);
int vasprintf (char**, const char*, va_list);
FILE* fdopen (int, const char*);
int fileno (FILE*);
FILE* popen (const char*, const char*);
int pclose (FILE*);
int fseeko (FILE*, off_t, int);
off_t ftello (FILE*);
int renameat (int, const char*, int, const char*) STUB_MACOS (10.10);
// Grows the malloc'd buffer as needed and updates both pointer and size, so the caller frees the
// final pointer, also after a return of -1.
ssize_t getline (char**, size_t*, FILE*) STUB_MACOS (10.7);
ssize_t getdelim (char**, size_t*, int, FILE*) STUB_MACOS (10.7);
int dprintf (int, const char*, ...) STUB_MACOS (10.7);

#define RENAME_SECLUDE 0x00000001
// Exchanges the two paths atomically, so both must exist. RENAME_EXCL instead fails when the
// target exists, and the two cannot be combined.
#define RENAME_SWAP 0x00000002
#define RENAME_EXCL 0x00000004
int renamex_np (const char* from, const char* to, unsigned int flags) STUB_MACOS (10.12);
int renameatx_np (int fromfd, const char* from, int tofd, const char* to, unsigned int flags) STUB_MACOS (10.12);

#ifdef __cplusplus
}
#endif
