/*
 * Declares opening, creating and controlling file descriptors, with Darwin's values for the flags,
 * commands and lock record.
 */
#pragma once

// fcntl(2) and open(2) of Darwin. O_NOFOLLOW_ANY (macOS 11) is left out: a constant cannot
// carry a first version, and on 10.13 open() rejects it.
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define O_RDONLY 0x0000
#define O_WRONLY 0x0001
#define O_RDWR 0x0002
// O_RDONLY is 0 and cannot be tested as a bit: mask with this first, then compare, so that 0x0202
// & 3 gives 2, O_RDWR.
#define O_ACCMODE 0x0003
#define O_NONBLOCK 0x00000004
#define O_APPEND 0x00000008
#define O_SHLOCK 0x00000010
#define O_EXLOCK 0x00000020
#define O_ASYNC 0x00000040
#define O_SYNC 0x0080
#define O_FSYNC O_SYNC
#define O_NOFOLLOW 0x00000100
#define O_CREAT 0x00000200
#define O_TRUNC 0x00000400
#define O_EXCL 0x00000800
#define O_EVTONLY 0x00008000
#define O_NOCTTY 0x00020000
#define O_DIRECTORY 0x00100000
#define O_SYMLINK 0x00200000
#define O_DSYNC 0x400000
#define O_CLOEXEC 0x01000000

#define AT_FDCWD -2
#define AT_EACCESS 0x0010
#define AT_SYMLINK_NOFOLLOW 0x0020
#define AT_SYMLINK_FOLLOW 0x0040
#define AT_REMOVEDIR 0x0080

#define F_DUPFD 0
#define F_GETFD 1
#define F_SETFD 2
#define F_GETFL 3
#define F_SETFL 4
#define F_GETOWN 5
#define F_SETOWN 6
#define F_GETLK 7
#define F_SETLK 8
#define F_SETLKW 9
#define F_PREALLOCATE 42
#define F_NOCACHE 48
#define F_GETPATH 50
#define F_FULLFSYNC 51
#define F_DUPFD_CLOEXEC 67
#define F_BARRIERFSYNC 85
// A descriptor flag for F_SETFD, unlike O_CLOEXEC, which sets the same property while opening and
// leaves no gap before a fork.
#define FD_CLOEXEC 1
#define F_RDLCK 1
#define F_UNLCK 2
#define F_WRLCK 3

struct flock
{
    off_t l_start;
    // Zero locks to the end of the file, however far it grows.
    off_t l_len;
    pid_t l_pid;
    short l_type;
    short l_whence;
};

// The variadic argument is the mode, which must be passed when O_CREAT is set.
int open (const char*, int, ...);
int openat (int, const char*, int, ...) STUB_MACOS (10.10);
int creat (const char*, mode_t);
int fcntl (int, int, ...);

#ifdef __cplusplus
}
#endif
