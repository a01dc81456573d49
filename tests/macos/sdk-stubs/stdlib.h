/*
 * Declares memory allocation, number parsing, sorting, random numbers, the environment and process
 * exit. Blocks from malloc, calloc, realloc and the aligned allocators go back through free.
 */
#pragma once

// stdlib(3) of Darwin's libc.
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct { int quot; int rem; } div_t;
typedef struct { long quot; long rem; } ldiv_t;
typedef struct { long long quot; long long rem; } lldiv_t;
#define EXIT_FAILURE 1
#define EXIT_SUCCESS 0
#define RAND_MAX 0x7fffffff
// Expands to a call because the value depends on the current locale, so it cannot size a static
// array.
#define MB_CUR_MAX (___mb_cur_max())
int ___mb_cur_max (void);

void abort (void) __attribute__ ((noreturn));
int abs (int) __attribute__ ((const));
int atexit (void (*) (void));
double atof (const char*);
int atoi (const char*);
long atol (const char*);
long long atoll (const char*);
void* bsearch (const void*, const void*, size_t, size_t, int (*) (const void*, const void*));
void* calloc (size_t, size_t);
// Division truncates toward zero: div (-7, 2) gives quot -3 and rem -1.
div_t div (int, int) __attribute__ ((const));
void exit (int) __attribute__ ((noreturn));
void _Exit (int) __attribute__ ((noreturn));
void free (void*);
char* getenv (const char*);
long labs (long) __attribute__ ((const));
ldiv_t ldiv (long, long) __attribute__ ((const));
long long llabs (long long);
lldiv_t lldiv (long long, long long);
void* malloc (size_t);
int mblen (const char*, size_t);
size_t mbstowcs (wchar_t*, const char*, size_t);
int mbtowc (wchar_t*, const char*, size_t);
void qsort (void*, size_t, size_t, int (*) (const void*, const void*));
int rand (void);
void* realloc (void*, size_t);
void srand (unsigned);
double strtod (const char*, char**);
float strtof (const char*, char**);
// The second argument receives the place where parsing stopped: "12abc" gives 12 and points at
// 'a', which atoi cannot report.
long strtol (const char*, char**, int);
long double strtold (const char*, char**);
long long strtoll (const char*, char**, int);
unsigned long strtoul (const char*, char**, int);
unsigned long long strtoull (const char*, char**, int);
int system (const char*);
size_t wcstombs (char*, const wchar_t*, size_t);
int wctomb (char*, wchar_t);
int posix_memalign (void**, size_t, size_t) STUB_MACOS (10.6);
void* aligned_alloc (size_t, size_t) STUB_MACOS (10.15);
int setenv (const char*, const char*, int);
int unsetenv (const char*);
int putenv (char*);
char* realpath (const char*, char*);
char* mkdtemp (char*);
int mkstemp (char*);
long random (void);
void srandom (unsigned);
uint32_t arc4random (void);
void arc4random_buf (void*, size_t) STUB_MACOS (10.7);
// Gives an even spread below the bound. With arc4random () % 10 the values 0 to 5 would come up
// slightly more often, as 2^32 leaves 6 when divided by 10.
uint32_t arc4random_uniform (uint32_t) STUB_MACOS (10.7);
int getloadavg (double[], int);
const char* getprogname (void);
void* valloc (size_t);
// Frees the old block on failure, where realloc leaves it to the caller.
void* reallocf (void*, size_t);

#ifdef __cplusplus
}
#endif
