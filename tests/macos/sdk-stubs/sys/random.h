/*
 * Declares the call that fills a buffer with random bytes from the kernel.
 */
#pragma once

// getentropy(2), since macOS 10.12.
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif
// Takes at most 256 bytes per call; a larger request fails.
int getentropy (void*, size_t) STUB_MACOS (10.12);
#ifdef __cplusplus
}
#endif
