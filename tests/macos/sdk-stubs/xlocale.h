/*
 * Declares the C locale functions that take an explicit locale_t, so a caller can classify,
 * convert or format text without changing the locale in force. Nothing is defined here, so the
 * definitions have to come at link time. A handle from newlocale or duplocale is passed to the
 * other calls and ends with freelocale.
 */
#pragma once

// Darwin's per-locale calls (xlocale(3)), which libc++ uses for its locale facets.
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>
#include <wctype.h>

#ifdef __cplusplus
extern "C" {
#endif

// The struct is left incomplete, so callers can hold and pass a handle but not look inside it.
typedef struct _xlocale* locale_t;
// The union of the six category bits below: 0x01 + 0x02 + 0x04 + 0x08 + 0x10 + 0x20 = 0x3f. A new
// category bit would have to be added here too.
#define LC_ALL_MASK 0x3f
#define LC_COLLATE_MASK 0x01
#define LC_CTYPE_MASK 0x02
#define LC_MESSAGES_MASK 0x04
#define LC_MONETARY_MASK 0x08
#define LC_NUMERIC_MASK 0x10
#define LC_TIME_MASK 0x20
// This handle and the null one below are marker values, not addresses, and must not be
// dereferenced.
#define LC_GLOBAL_LOCALE ((locale_t) -1)
#define LC_C_LOCALE ((locale_t) 0)
// This expands to a function call, so it can't be used where a constant expression is needed.
#define MB_CUR_MAX_L(x) (___mb_cur_max_l (x))

int ___mb_cur_max_l (locale_t);
locale_t duplocale (locale_t);
int freelocale (locale_t);
struct lconv* localeconv_l (locale_t);
locale_t newlocale (int, const char*, locale_t);
const char* querylocale (int, locale_t);
// Sets the locale of the calling thread alone and returns the previous one; a null handle only
// asks.
locale_t uselocale (locale_t);

int isalnum_l (int, locale_t);
int isalpha_l (int, locale_t);
int isblank_l (int, locale_t);
int iscntrl_l (int, locale_t);
int isdigit_l (int, locale_t);
int isgraph_l (int, locale_t);
int islower_l (int, locale_t);
int isprint_l (int, locale_t);
int ispunct_l (int, locale_t);
int isspace_l (int, locale_t);
int isupper_l (int, locale_t);
int isxdigit_l (int, locale_t);
int tolower_l (int, locale_t);
int toupper_l (int, locale_t);
int iswalnum_l (wint_t, locale_t);
int iswalpha_l (wint_t, locale_t);
int iswblank_l (wint_t, locale_t);
int iswcntrl_l (wint_t, locale_t);
int iswdigit_l (wint_t, locale_t);
int iswgraph_l (wint_t, locale_t);
int iswlower_l (wint_t, locale_t);
int iswprint_l (wint_t, locale_t);
int iswpunct_l (wint_t, locale_t);
int iswspace_l (wint_t, locale_t);
int iswupper_l (wint_t, locale_t);
int iswxdigit_l (wint_t, locale_t);
int iswctype_l (wint_t, wctype_t, locale_t);
wctype_t wctype_l (const char*, locale_t);
wint_t towlower_l (wint_t, locale_t);
wint_t towupper_l (wint_t, locale_t);

// The locale stands before the format here, because the variable arguments must come last.
int asprintf_l (char**, locale_t, const char*, ...);
int snprintf_l (char*, size_t, locale_t, const char*, ...);
int sprintf_l (char*, locale_t, const char*, ...);
int sscanf_l (const char*, locale_t, const char*, ...);
int vasprintf_l (char**, locale_t, const char*, va_list);
int vsnprintf_l (char*, size_t, locale_t, const char*, va_list);

double strtod_l (const char*, char**, locale_t);
float strtof_l (const char*, char**, locale_t);
long strtol_l (const char*, char**, int, locale_t);
long double strtold_l (const char*, char**, locale_t);
long long strtoll_l (const char*, char**, int, locale_t);
unsigned long strtoul_l (const char*, char**, int, locale_t);
unsigned long long strtoull_l (const char*, char**, int, locale_t);
int strcoll_l (const char*, const char*, locale_t);
size_t strxfrm_l (char*, const char*, size_t, locale_t);
size_t strftime_l (char*, size_t, const char*, const struct tm*, locale_t);
char* strptime_l (const char*, const char*, struct tm*, locale_t);

wint_t btowc_l (int, locale_t);
int wctob_l (wint_t, locale_t);
size_t mbrlen_l (const char*, size_t, mbstate_t*, locale_t);
size_t mbrtowc_l (wchar_t*, const char*, size_t, mbstate_t*, locale_t);
size_t mbsnrtowcs_l (wchar_t*, const char**, size_t, size_t, mbstate_t*, locale_t);
size_t mbsrtowcs_l (wchar_t*, const char**, size_t, mbstate_t*, locale_t);
int mbtowc_l (wchar_t*, const char*, size_t, locale_t);
size_t wcrtomb_l (char*, wchar_t, mbstate_t*, locale_t);
size_t wcsnrtombs_l (char*, const wchar_t**, size_t, size_t, mbstate_t*, locale_t);
int wcscoll_l (const wchar_t*, const wchar_t*, locale_t);
size_t wcsxfrm_l (wchar_t*, const wchar_t*, size_t, locale_t);
size_t wcsftime_l (wchar_t*, size_t, const wchar_t*, const struct tm*, locale_t);
double wcstod_l (const wchar_t*, wchar_t**, locale_t);
long double wcstold_l (const wchar_t*, wchar_t**, locale_t);

#ifdef __cplusplus
}
#endif
