#pragma once

// fstatfs(2) of Darwin and its struct statfs, in the 64-bit inode layout that the SDK uses by default.
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsid
{
    int32_t val[2];
} fsid_t;

struct statfs
{
    uint32_t f_bsize;
    int32_t f_iosize;
    uint64_t f_blocks;
    uint64_t f_bfree;
    uint64_t f_bavail;
    uint64_t f_files;
    uint64_t f_ffree;
    fsid_t f_fsid;
    uid_t f_owner;
    uint32_t f_type;
    uint32_t f_flags;
    uint32_t f_fssubtype;
    char f_fstypename[16];
    char f_mntonname[1024]; // MAXPATHLEN
    char f_mntfromname[1024];
    uint32_t f_flags_ext;
    uint32_t f_reserved[7];
};

int fstatfs (int, struct statfs*);
int statfs (const char*, struct statfs*);

#ifdef __cplusplus
}
#endif
