/*
 * Defines the integer types and pthread object layouts that the system headers share. The includes
 * below come along with it, so a header that includes this one gets size_t and the fixed-width
 * types too. The widths are part of the binary interface: changing one shifts the fields of
 * structs such as stat and passwd.
 */
#pragma once

// Darwin's basic types (LP64, 64-bit inodes).
#include <stddef.h>
#include <stdint.h>
#include <Availability.h>

typedef int64_t blkcnt_t;
typedef int32_t blksize_t;
typedef unsigned long clock_t;
typedef int32_t dev_t;
typedef uint32_t fsblkcnt_t;
typedef uint32_t fsfilcnt_t;
typedef uint32_t gid_t;
typedef uint32_t id_t;
typedef uint64_t ino_t;
typedef int32_t key_t;
// At 16 bits it still holds the highest type and permission bits, 0177777. It is promoted to int
// when passed through an ellipsis, as to open.
typedef uint16_t mode_t;
typedef uint16_t nlink_t;
typedef int64_t off_t;
typedef int32_t pid_t;
typedef long ssize_t;
typedef int32_t suseconds_t;
typedef long time_t;
typedef uint32_t uid_t;
typedef uint32_t useconds_t;
typedef char* caddr_t;
typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;
typedef unsigned long u_long;
typedef uint8_t u_int8_t;
typedef uint16_t u_int16_t;
typedef uint32_t u_int32_t;
typedef uint64_t u_int64_t;
typedef int32_t daddr_t;
typedef uint32_t fixpt_t;
typedef uint64_t u_quad_t;
typedef int64_t quad_t;
typedef int errno_t;
typedef int32_t __int32_t;
typedef uint32_t __uint32_t;
typedef int64_t __int64_t;
typedef uint64_t __uint64_t;
typedef int __darwin_ct_rune_t;
typedef uint32_t __darwin_wctype_t;
typedef size_t rsize_t;

// Stays incomplete, so threads are handled by pointer. The structs below have full sizes because
// callers allocate those objects themselves.
struct _opaque_pthread_t;
struct _opaque_pthread_attr_t { long __sig; char __opaque[56]; };
// With an 8-byte long this takes 64 bytes. The signature comes first, and the initializers in
// pthread.h rely on that order.
struct _opaque_pthread_mutex_t { long __sig; char __opaque[56]; };
struct _opaque_pthread_mutexattr_t { long __sig; char __opaque[8]; };
struct _opaque_pthread_cond_t { long __sig; char __opaque[40]; };
struct _opaque_pthread_condattr_t { long __sig; char __opaque[8]; };
struct _opaque_pthread_rwlock_t { long __sig; char __opaque[192]; };
struct _opaque_pthread_rwlockattr_t { long __sig; char __opaque[16]; };
struct _opaque_pthread_once_t { long __sig; char __opaque[8]; };
typedef struct _opaque_pthread_t* pthread_t;
typedef struct _opaque_pthread_attr_t pthread_attr_t;
typedef struct _opaque_pthread_mutex_t pthread_mutex_t;
typedef struct _opaque_pthread_mutexattr_t pthread_mutexattr_t;
typedef struct _opaque_pthread_cond_t pthread_cond_t;
typedef struct _opaque_pthread_condattr_t pthread_condattr_t;
typedef struct _opaque_pthread_rwlock_t pthread_rwlock_t;
typedef struct _opaque_pthread_rwlockattr_t pthread_rwlockattr_t;
typedef struct _opaque_pthread_once_t pthread_once_t;
typedef unsigned long pthread_key_t;
