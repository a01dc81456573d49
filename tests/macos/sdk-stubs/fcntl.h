#pragma once

// The C library's fcntl.h, plus Darwin's fcntl(2) commands.
#include_next <fcntl.h>

#define F_NOCACHE 48
#define F_FULLFSYNC 51
#define F_BARRIERFSYNC 85
