/*
 * Declares file copying by path or by open descriptor, steered by flag bits that are combined with
 * a bitwise or.
 */
#pragma once

// copyfile(3).
#include <stdint.h>
#include <Availability.h>

#ifdef __cplusplus
extern "C" {
#endif

struct _copyfile_state;
// Opaque here, so callers can hold only a pointer, obtained from copyfile_state_alloc and given
// back to copyfile_state_free.
typedef struct _copyfile_state* copyfile_state_t;
typedef uint32_t copyfile_flags_t;

int copyfile (const char* from, const char* to, copyfile_state_t state, copyfile_flags_t flags) STUB_MACOS (10.5);
int fcopyfile (int from_fd, int to_fd, copyfile_state_t state, copyfile_flags_t flags) STUB_MACOS (10.5);
copyfile_state_t copyfile_state_alloc (void) STUB_MACOS (10.5);
int copyfile_state_free (copyfile_state_t state) STUB_MACOS (10.5);

#define COPYFILE_ACL (1 << 0)
#define COPYFILE_STAT (1 << 1)
#define COPYFILE_XATTR (1 << 2)
#define COPYFILE_DATA (1 << 3)
#define COPYFILE_SECURITY (COPYFILE_STAT | COPYFILE_ACL)
#define COPYFILE_METADATA (COPYFILE_SECURITY | COPYFILE_XATTR)
// Works out as (2 | 1) | 4 | 8 = 15: data plus metadata. The behaviour flags from bit 15 up are
// not part of it and must be added by name.
#define COPYFILE_ALL (COPYFILE_METADATA | COPYFILE_DATA)
#define COPYFILE_RECURSIVE (1 << 15)
#define COPYFILE_CHECK (1 << 16)
#define COPYFILE_EXCL (1 << 17)
#define COPYFILE_NOFOLLOW_SRC (1 << 18)
#define COPYFILE_NOFOLLOW_DST (1 << 19)
#define COPYFILE_MOVE (1 << 20)
#define COPYFILE_UNLINK (1 << 21)
// Covers both ends; use one of its halves when only the source or only the target may be a link.
#define COPYFILE_NOFOLLOW (COPYFILE_NOFOLLOW_SRC | COPYFILE_NOFOLLOW_DST)
#define COPYFILE_PACK (1 << 22)
#define COPYFILE_UNPACK (1 << 23)
#define COPYFILE_CLONE (1 << 24)
#define COPYFILE_CLONE_FORCE (1 << 25)
#define COPYFILE_RUN_IN_PLACE (1 << 26)
#define COPYFILE_DATA_SPARSE (1 << 27)

#ifdef __cplusplus
}
#endif
