#pragma once

// socket(2) of Darwin, as far as the tests use it (a local socket as a file-system object).
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t sa_family_t;
typedef uint32_t socklen_t;

struct sockaddr
{
    uint8_t sa_len;
    sa_family_t sa_family;
    char sa_data[14];
};

#define AF_UNSPEC 0
#define AF_UNIX 1
#define AF_LOCAL AF_UNIX
#define AF_INET 2
#define AF_INET6 30
#define PF_UNIX AF_UNIX
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_RAW 3
#define SOCK_SEQPACKET 5
#define SOL_SOCKET 0xffff
#define SO_REUSEADDR 0x0004
#define SO_NOSIGPIPE 0x1022
#define MSG_PEEK 0x2
#define MSG_WAITALL 0x40
#define SHUT_RD 0
#define SHUT_WR 1
#define SHUT_RDWR 2

int accept (int, struct sockaddr*, socklen_t*);
int bind (int, const struct sockaddr*, socklen_t);
int connect (int, const struct sockaddr*, socklen_t);
int getsockopt (int, int, int, void*, socklen_t*);
int listen (int, int);
ssize_t recv (int, void*, size_t, int);
ssize_t send (int, const void*, size_t, int);
int setsockopt (int, int, int, const void*, socklen_t);
int shutdown (int, int);
int socket (int, int, int);
int socketpair (int, int, int, int[2]);

#ifdef __cplusplus
}
#endif
