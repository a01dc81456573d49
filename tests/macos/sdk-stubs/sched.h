/*
 * Declares the scheduling policies, the priority parameter that pthread.h also uses, and the calls
 * for yielding and priority limits.
 */
#pragma once

// sched(3) of Darwin.
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct sched_param
{
    int sched_priority;
    char __opaque[4];
};
#define SCHED_OTHER 1
#define SCHED_FIFO 4
#define SCHED_RR 2
int sched_yield (void);
int sched_get_priority_min (int);
int sched_get_priority_max (int);

#ifdef __cplusplus
}
#endif
