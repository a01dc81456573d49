#pragma once

// Extended attributes of Darwin (Mac OS X 10.4): unlike Linux's, each call takes a position (for
// the resource fork) and options, and there are no l- variants (XATTR_NOFOLLOW instead).
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XATTR_NOFOLLOW 0x0001
#define XATTR_CREATE 0x0002
#define XATTR_REPLACE 0x0004
#define XATTR_NOSECURITY 0x0008
#define XATTR_NODEFAULT 0x0010
#define XATTR_SHOWCOMPRESSION 0x0020
#define XATTR_MAXNAMELEN 127
#define XATTR_FINDERINFO_NAME "com.apple.FinderInfo"
#define XATTR_RESOURCEFORK_NAME "com.apple.ResourceFork"

ssize_t getxattr (const char*, const char*, void*, size_t, u_int32_t, int);
ssize_t fgetxattr (int, const char*, void*, size_t, u_int32_t, int);
int setxattr (const char*, const char*, const void*, size_t, u_int32_t, int);
int fsetxattr (int, const char*, const void*, size_t, u_int32_t, int);
int removexattr (const char*, const char*, int);
int fremovexattr (int, const char*, int);
ssize_t listxattr (const char*, char*, size_t, int);
ssize_t flistxattr (int, char*, size_t, int);

#ifdef __cplusplus
}
#endif
