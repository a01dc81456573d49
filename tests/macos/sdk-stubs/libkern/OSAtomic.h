#pragma once

// libkern's atomic operations, deprecated since macOS 10.12 in favour of <atomic>.
#include <stdint.h>
#include <stdbool.h>
#ifdef __cplusplus
extern "C" {
#endif
void OSMemoryBarrier (void);
#ifdef __cplusplus
}
#endif
