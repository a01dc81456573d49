#pragma once

// unistd(3) of Darwin. fdatasync(2) is not declared in Darwin's headers.
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#define F_OK 0
#define X_OK (1 << 0)
#define W_OK (1 << 1)
#define R_OK (1 << 2)
#define _SC_ARG_MAX 1
#define _SC_CHILD_MAX 2
#define _SC_CLK_TCK 3
#define _SC_NGROUPS_MAX 4
#define _SC_OPEN_MAX 5
#define _SC_PAGESIZE 29
#define _SC_PAGE_SIZE _SC_PAGESIZE
#define _SC_NPROCESSORS_CONF 57
#define _SC_NPROCESSORS_ONLN 58
#define _SC_PHYS_PAGES 200
#define _SC_GETPW_R_SIZE_MAX 71
#define _PC_LINK_MAX 1
#define _PC_NAME_MAX 4
#define _PC_PATH_MAX 5
#define _CS_DARWIN_USER_TEMP_DIR 65537

void _exit (int) __attribute__ ((noreturn));
int access (const char*, int);
unsigned int alarm (unsigned int);
int chdir (const char*);
int chown (const char*, uid_t, gid_t);
size_t confstr (int, char*, size_t);
int close (int);
int dup (int);
int dup2 (int, int);
int execv (const char*, char* const*);
int execve (const char*, char* const*, char* const*);
int execvp (const char*, char* const*);
int faccessat (int, const char*, int, int) STUB_MACOS (10.10);
int fchdir (int);
int fchown (int, uid_t, gid_t);
int fchownat (int, const char*, uid_t, gid_t, int) STUB_MACOS (10.10);
pid_t fork (void);
long fpathconf (int, int);
int fsync (int);
int ftruncate (int, off_t);
char* getcwd (char*, size_t);
gid_t getegid (void);
uid_t geteuid (void);
gid_t getgid (void);
int getgroups (int, gid_t[]);
int gethostname (char*, size_t);
// Darwin declares it here, with an int group, not in grp.h as glibc does.
int initgroups (const char*, int);
char* getlogin (void);
int getopt (int, char* const[], const char*);
pid_t getpgrp (void);
pid_t getpid (void);
pid_t getppid (void);
uid_t getuid (void);
int isatty (int);
int lchown (const char*, uid_t, gid_t);
int link (const char*, const char*);
int linkat (int, const char*, int, const char*, int) STUB_MACOS (10.10);
off_t lseek (int, off_t, int);
long pathconf (const char*, int);
int pause (void);
int pipe (int[2]);
ssize_t pread (int, void*, size_t, off_t);
ssize_t pwrite (int, const void*, size_t, off_t);
ssize_t read (int, void*, size_t);
ssize_t readlink (const char*, char*, size_t);
ssize_t readlinkat (int, const char*, char*, size_t) STUB_MACOS (10.10);
int rmdir (const char*);
int seteuid (uid_t);
int setgid (gid_t);
int setpgid (pid_t, pid_t);
pid_t setsid (void);
int setuid (uid_t);
unsigned int sleep (unsigned int);
int symlink (const char*, const char*);
int symlinkat (const char*, int, const char*) STUB_MACOS (10.10);
long sysconf (int);
int truncate (const char*, off_t);
char* ttyname (int);
int unlink (const char*);
int unlinkat (int, const char*, int) STUB_MACOS (10.10);
int usleep (useconds_t);
ssize_t write (int, const void*, size_t);
void sync (void);
int mkstemps (char*, int);
char* mkdtemp (char*);
int issetugid (void);
extern char* optarg;
extern int optind, opterr, optopt;

// getattrlist(2) and its kin (the structures and bits are in <sys/attr.h>).
int getattrlist (const char*, void*, void*, size_t, unsigned int);
int setattrlist (const char*, void*, void*, size_t, unsigned int);
int fgetattrlist (int, void*, void*, size_t, unsigned int) STUB_MACOS (10.6);
int fsetattrlist (int, void*, void*, size_t, unsigned int) STUB_MACOS (10.6);
int getattrlistbulk (int, void*, void*, size_t, uint64_t) STUB_MACOS (10.10);
int getattrlistat (int, const char*, void*, void*, size_t, unsigned long) STUB_MACOS (10.10);

// A whole volume's cached writes, to the drive itself with SYNC_VOLUME_FULLSYNC.
#define SYNC_VOLUME_FULLSYNC 0x01
#define SYNC_VOLUME_WAIT 0x02
int fsync_volume_np (int, int) STUB_MACOS (10.8);
int sync_volume_np (const char*, int) STUB_MACOS (10.8);

#ifdef __cplusplus
}
#endif
