#pragma once

// getrlimit(2) of Darwin: its resource numbers are not Linux's (RLIMIT_NOFILE is 8 there, 7 here).
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t rlim_t;

struct rlimit
{
    rlim_t rlim_cur;
    rlim_t rlim_max;
};

#define RLIM_INFINITY (((rlim_t) 1 << 63) - 1)
#define RLIMIT_CPU 0
#define RLIMIT_FSIZE 1
#define RLIMIT_DATA 2
#define RLIMIT_STACK 3
#define RLIMIT_CORE 4
#define RLIMIT_AS 5
#define RLIMIT_MEMLOCK 6
#define RLIMIT_NPROC 7
#define RLIMIT_NOFILE 8

int getrlimit (int, struct rlimit*);
int setrlimit (int, const struct rlimit*);

#ifdef __cplusplus
}
#endif
