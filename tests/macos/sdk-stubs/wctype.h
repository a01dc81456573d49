/*
 * Declares classification and case mapping of wide characters, with wint_t coming from wchar.h.
 */
#pragma once

// wctype(3) of Darwin's libc.
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t wctype_t;
typedef int wctrans_t;
int iswalnum (wint_t);
int iswalpha (wint_t);
int iswblank (wint_t);
int iswcntrl (wint_t);
int iswdigit (wint_t);
int iswgraph (wint_t);
int iswlower (wint_t);
int iswprint (wint_t);
int iswpunct (wint_t);
int iswspace (wint_t);
int iswupper (wint_t);
int iswxdigit (wint_t);
int iswctype (wint_t, wctype_t);
// Looks up a class by name for iswctype; an unknown name gives 0. wctrans does the same for
// towctrans.
wctype_t wctype (const char*);
wint_t towlower (wint_t);
wint_t towupper (wint_t);
wint_t towctrans (wint_t, wctrans_t);
wctrans_t wctrans (const char*);

#ifdef __cplusplus
}
#endif
