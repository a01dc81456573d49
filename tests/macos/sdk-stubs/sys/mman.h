#pragma once

// mmap(2) and friends of Darwin. MAP_ANON is Darwin's own spelling (MAP_ANONYMOUS the same);
// Linux's MAP_POPULATE, mremap and memfd_create do not exist.
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROT_NONE 0x00
#define PROT_READ 0x01
#define PROT_WRITE 0x02
#define PROT_EXEC 0x04

#define MAP_SHARED 0x0001
#define MAP_PRIVATE 0x0002
#define MAP_FIXED 0x0010
#define MAP_NORESERVE 0x0040
#define MAP_NOCACHE 0x0400
#define MAP_ANON 0x1000
#define MAP_ANONYMOUS MAP_ANON
#define MAP_FAILED ((void*) -1)

#define MS_ASYNC 0x0001
#define MS_INVALIDATE 0x0002
#define MS_SYNC 0x0010

#define MADV_NORMAL 0
#define MADV_RANDOM 1
#define MADV_SEQUENTIAL 2
#define MADV_WILLNEED 3
#define MADV_DONTNEED 4

#define MCL_CURRENT 0x0001
#define MCL_FUTURE 0x0002

void* mmap (void*, size_t, int, int, int, off_t);
int munmap (void*, size_t);
int mprotect (void*, size_t, int);
int msync (void*, size_t, int);
int madvise (void*, size_t, int);
int mlock (const void*, size_t);
int munlock (const void*, size_t);
int mlockall (int);
int munlockall (void);
int shm_open (const char*, int, ...);
int shm_unlink (const char*);

#ifdef __cplusplus
}
#endif
