/*
 * Declares the process-wide locale setting and the number and money formats that follow from it.
 */
#pragma once

// locale(3) of Darwin's libc; the per-locale calls are in xlocale.h.
#ifdef __cplusplus
extern "C" {
#endif

struct lconv
{
    char* decimal_point;
    char* thousands_sep;
    char* grouping;
    char* int_curr_symbol;
    char* currency_symbol;
    char* mon_decimal_point;
    char* mon_thousands_sep;
    char* mon_grouping;
    char* positive_sign;
    char* negative_sign;
    // CHAR_MAX in this or the other char fields means that the locale gives no value.
    char int_frac_digits;
    char frac_digits;
    char p_cs_precedes;
    char p_sep_by_space;
    char n_cs_precedes;
    char n_sep_by_space;
    char p_sign_posn;
    char n_sign_posn;
    char int_p_cs_precedes;
    char int_n_cs_precedes;
    char int_p_sep_by_space;
    char int_n_sep_by_space;
    char int_p_sign_posn;
    char int_n_sign_posn;
};

#define LC_ALL 0
#define LC_COLLATE 1
#define LC_CTYPE 2
#define LC_MONETARY 3
#define LC_NUMERIC 4
#define LC_TIME 5
#define LC_MESSAGES 6

// The result belongs to the library and a later call may overwrite it, so copy what must last.
struct lconv* localeconv (void);
// A null name only queries; a null result means the request failed and nothing changed.
char* setlocale (int, const char*);

#ifdef __cplusplus
}
#endif
