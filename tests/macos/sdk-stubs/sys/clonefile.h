/*
 * Declares three ways to clone: by path, relative to directory descriptors, or from an open source
 * descriptor.
 */
#pragma once

// clonefile(2): copy-on-write clones on APFS, since macOS 10.12.
#include <stdint.h>
#include <Availability.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLONE_NOFOLLOW 0x0001
#define CLONE_NOOWNERCOPY 0x0002

// Fails if dst already exists, and cannot clone across volumes.
int clonefile (const char* src, const char* dst, uint32_t flags) STUB_MACOS (10.12);
int clonefileat (int src_dirfd, const char* src, int dst_dirfd, const char* dst, uint32_t flags) STUB_MACOS (10.12);
int fclonefileat (int srcfd, int dst_dirfd, const char* dst, uint32_t flags) STUB_MACOS (10.12);

#ifdef __cplusplus
}
#endif
