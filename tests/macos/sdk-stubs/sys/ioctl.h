#pragma once

// ioctl(2) of Darwin, with the requests of the terminal and of any descriptor. The numbers are
// BSD's _IOR/_IOW encodings (direction, size, group, number); Linux's FICLONE does not exist.
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct winsize
{
    unsigned short ws_row;
    unsigned short ws_col;
    unsigned short ws_xpixel;
    unsigned short ws_ypixel;
};

#define FIOCLEX 0x20006601UL
#define FIONCLEX 0x20006602UL
#define FIONREAD 0x4004667fUL
#define FIONBIO 0x8004667eUL
#define FIOASYNC 0x8004667dUL
#define TIOCGWINSZ 0x40087468UL
#define TIOCSWINSZ 0x80087467UL

int ioctl (int, unsigned long, ...);

#ifdef __cplusplus
}
#endif
