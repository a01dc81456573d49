/*
 * Declares conversions for the widest integers, and format macros that are joined to a literal:
 * "%" PRId64 becomes "%lld".
 */
#pragma once

// inttypes(3) of Darwin's libc (LP64).
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct { intmax_t quot; intmax_t rem; } imaxdiv_t;
intmax_t imaxabs (intmax_t);
imaxdiv_t imaxdiv (intmax_t, intmax_t);
// An out-of-range number is clamped and sets errno to ERANGE.
intmax_t strtoimax (const char*, char**, int);
uintmax_t strtoumax (const char*, char**, int);
intmax_t wcstoimax (const wchar_t*, wchar_t**, int);
uintmax_t wcstoumax (const wchar_t*, wchar_t**, int);

#define PRId32 "d"
#define PRIi32 "i"
#define PRIu32 "u"
#define PRIx32 "x"
#define PRIX32 "X"
// Darwin's int64_t is long long, hence "ll" although long has 64 bits too.
#define PRId64 "lld"
#define PRIi64 "lli"
#define PRIu64 "llu"
#define PRIx64 "llx"
#define PRIX64 "llX"
#define PRIdPTR "ld"
#define PRIuPTR "lu"
#define PRIxPTR "lx"
#define PRIdMAX "jd"
#define PRIuMAX "ju"
#define SCNd32 "d"
#define SCNu32 "u"
#define SCNd64 "lld"
#define SCNu64 "llu"

#ifdef __cplusplus
}
#endif
