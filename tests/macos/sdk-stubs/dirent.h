/*
 * Declares directory reading: open a stream, call readdir until it returns null, then close it.
 */
#pragma once

// directory(3) of Darwin, with 64-bit inodes.
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DT_UNKNOWN 0
#define DT_FIFO 1
#define DT_CHR 2
#define DT_DIR 4
#define DT_BLK 6
#define DT_REG 8
#define DT_LNK 10
#define DT_SOCK 12
#define DT_WHT 14

struct dirent
{
    ino_t d_ino;
    uint64_t d_seekoff;
    uint16_t d_reclen;
    uint16_t d_namlen;
    // May be DT_UNKNOWN on some file systems; the caller then needs lstat.
    uint8_t d_type;
    char d_name[1024];
};

typedef struct __darwin_dir DIR;
DIR* opendir (const char*);
DIR* fdopendir (int) STUB_MACOS (10.10);
int closedir (DIR*);
// Null means end or error; clear errno first to tell them apart.
struct dirent* readdir (DIR*);
int readdir_r (DIR*, struct dirent*, struct dirent**);
void rewinddir (DIR*);
void seekdir (DIR*, long);
long telldir (DIR*);
int dirfd (DIR*);

#ifdef __cplusplus
}
#endif
