#pragma once

// The C library's stdio.h, plus Darwin's renamex_np(2) and renameatx_np(2), since macOS 10.12.
#include_next <stdio.h>
#include "availability.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RENAME_SECLUDE 0x00000001
#define RENAME_SWAP 0x00000002
#define RENAME_EXCL 0x00000004

int renamex_np (const char* from, const char* to, unsigned int flags) STUB_MACOS (10.12);
int renameatx_np (int fromfd, const char* from, int tofd, const char* to, unsigned int flags) STUB_MACOS (10.12);

#ifdef __cplusplus
}
#endif
