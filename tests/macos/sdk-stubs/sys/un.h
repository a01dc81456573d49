#pragma once

// The local socket address of Darwin: 104 bytes of path, after a length byte.
#include <sys/socket.h>

struct sockaddr_un
{
    unsigned char sun_len;
    sa_family_t sun_family;
    char sun_path[104];
};
