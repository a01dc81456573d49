/*
 * Declares whole-file advisory locks; LOCK_NB is combined with a mode, so LOCK_EX | LOCK_NB is
 * 0x06.
 */
#pragma once

// flock(2) of Darwin.
#include <fcntl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LOCK_SH 0x01
#define LOCK_EX 0x02
#define LOCK_NB 0x04
#define LOCK_UN 0x08
int flock (int, int);

#ifdef __cplusplus
}
#endif
