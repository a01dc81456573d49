/*
 * Declares memory and string operations, together with BSD and case-insensitive ones, for which
 * strings.h merely includes this header.
 */
#pragma once

// string(3) of Darwin's libc.
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

void* memchr (const void*, int, size_t);
int memcmp (const void*, const void*, size_t);
void* memcpy (void*, const void*, size_t);
void* memmove (void*, const void*, size_t);
void* memset (void*, int, size_t);
char* strcat (char*, const char*);
char* strchr (const char*, int);
int strcmp (const char*, const char*);
int strcoll (const char*, const char*);
char* strcpy (char*, const char*);
size_t strcspn (const char*, const char*);
char* strerror (int);
size_t strlen (const char*);
char* strncat (char*, const char*, size_t);
int strncmp (const char*, const char*, size_t);
// Pads with zeroes when the source is short, but writes no terminator when it has n or more
// characters.
char* strncpy (char*, const char*, size_t);
char* strpbrk (const char*, const char*);
char* strrchr (const char*, int);
size_t strspn (const char*, const char*);
char* strstr (const char*, const char*);
char* strtok (char*, const char*);
size_t strxfrm (char*, const char*, size_t);
char* strtok_r (char*, const char*, char**);
// Returns an int error code, the POSIX form, not the char* of glibc's GNU variant.
int strerror_r (int, char*, size_t);
char* strdup (const char*);
void* memccpy (void*, const void*, int, size_t);
char* stpcpy (char*, const char*);
char* stpncpy (char*, const char*, size_t) STUB_MACOS (10.7);
char* strndup (const char*, size_t) STUB_MACOS (10.7);
size_t strnlen (const char*, size_t) STUB_MACOS (10.7);
char* strsignal (int);
size_t strlcat (char*, const char*, size_t);
// Returns the source length: copying "hello" with size 4 stores "hel" and returns 5, and 5 >= 4
// reveals the truncation.
size_t strlcpy (char*, const char*, size_t);
char* strcasestr (const char*, const char*);
char* strnstr (const char*, const char*, size_t);
void* memmem (const void*, size_t, const void*, size_t) STUB_MACOS (10.7);
int strcasecmp (const char*, const char*);
int strncasecmp (const char*, const char*, size_t);
void bzero (void*, size_t);
int ffs (int);
int timingsafe_bcmp (const void*, const void*, size_t) STUB_MACOS (10.12);
// The order is buffer, its size, fill value, count. The store is not optimized away, as a dead
// memset can be.
int memset_s (void*, rsize_t, int, rsize_t) STUB_MACOS (10.9);

#ifdef __cplusplus
}
#endif
