#pragma once

// catopen(3) of Darwin's libc, which libc++'s messages facet uses.
#ifdef __cplusplus
extern "C" {
#endif

#define NL_SETD 1
#define NL_CAT_LOCALE 1
typedef struct __nl_cat_d* nl_catd;
typedef int nl_item;
nl_catd catopen (const char*, int);
char* catgets (nl_catd, int, int, const char*);
int catclose (nl_catd);

#ifdef __cplusplus
}
#endif
