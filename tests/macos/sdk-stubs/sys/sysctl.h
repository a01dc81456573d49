#pragma once

// sysctlbyname(3) of Darwin, there since Mac OS X 10.0.
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif
int sysctlbyname (const char*, void*, size_t*, void*, size_t);
#ifdef __cplusplus
}
#endif
