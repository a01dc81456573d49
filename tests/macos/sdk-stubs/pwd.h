/*
 * Declares the user database record and its lookups by name, by id and in sequence.
 */
#pragma once

// getpwent(3) of Darwin.
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct passwd
{
    char* pw_name;
    char* pw_passwd;
    uid_t pw_uid;
    gid_t pw_gid;
    time_t pw_change;
    char* pw_class;
    char* pw_gecos;
    char* pw_dir;
    char* pw_shell;
    time_t pw_expire;
};

struct passwd* getpwnam (const char*);
struct passwd* getpwuid (uid_t);
// An unknown user can yield a return of 0 with the result pointer set to null, so both need
// testing.
int getpwnam_r (const char*, struct passwd*, char*, size_t, struct passwd**);
int getpwuid_r (uid_t, struct passwd*, char*, size_t, struct passwd**);
struct passwd* getpwent (void);
void setpwent (void);
void endpwent (void);

#ifdef __cplusplus
}
#endif
