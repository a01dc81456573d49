/*
 * Declares calendar conversion, clocks and sleeping. time_t counts seconds, timespec adds
 * nanoseconds, and tm holds broken-down fields. gmtime and localtime turn seconds into a tm, while
 * timegm and mktime go back.
 */
#pragma once

// time(3) of Darwin's libc; clock_gettime(3) and its clocks since macOS 10.12.
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct timespec
{
    time_t tv_sec;
    long tv_nsec;
};

// Months count from 0 and years from 1900: 1 March 2024 is tm_mon 2, tm_mday 1, tm_year 124.
struct tm
{
    int tm_sec;
    int tm_min;
    int tm_hour;
    int tm_mday;
    int tm_mon;
    int tm_year;
    int tm_wday;
    int tm_yday;
    int tm_isdst;
    long tm_gmtoff;
    char* tm_zone;
};

// clock () divided by this gives seconds of processor time: 1500000 is 1.5 s.
#define CLOCKS_PER_SEC 1000000
#define TIME_UTC 1

typedef enum
{
    _CLOCK_REALTIME = 0,
    _CLOCK_MONOTONIC = 6,
    _CLOCK_MONOTONIC_RAW = 4,
    _CLOCK_MONOTONIC_RAW_APPROX = 5,
    _CLOCK_UPTIME_RAW = 8,
    _CLOCK_UPTIME_RAW_APPROX = 9,
    _CLOCK_PROCESS_CPUTIME_ID = 12,
    _CLOCK_THREAD_CPUTIME_ID = 16
} clockid_t;
// Repeats the enumerators as macros so that #ifdef CLOCK_REALTIME works, which an enumerator alone
// would not satisfy.
#define CLOCK_REALTIME _CLOCK_REALTIME
#define CLOCK_MONOTONIC _CLOCK_MONOTONIC
#define CLOCK_MONOTONIC_RAW _CLOCK_MONOTONIC_RAW
#define CLOCK_UPTIME_RAW _CLOCK_UPTIME_RAW
#define CLOCK_PROCESS_CPUTIME_ID _CLOCK_PROCESS_CPUTIME_ID
#define CLOCK_THREAD_CPUTIME_ID _CLOCK_THREAD_CPUTIME_ID

char* asctime (const struct tm*);
clock_t clock (void);
char* ctime (const time_t*);
double difftime (time_t, time_t);
struct tm* gmtime (const time_t*);
struct tm* localtime (const time_t*);
// Reads the fields as local time and normalizes them, so 32 January becomes 1 February; timegm
// reads them as UTC.
time_t mktime (struct tm*);
size_t strftime (char*, size_t, const char*, const struct tm*);
char* strptime (const char*, const char*, struct tm*);
time_t time (time_t*);
void tzset (void);
char* asctime_r (const struct tm*, char*);
char* ctime_r (const time_t*, char*);
struct tm* gmtime_r (const time_t*, struct tm*);
struct tm* localtime_r (const time_t*, struct tm*);
time_t timegm (struct tm*);
time_t timelocal (struct tm*);
int nanosleep (const struct timespec*, struct timespec*);
int clock_getres (clockid_t, struct timespec*) STUB_MACOS (10.12);
int clock_gettime (clockid_t, struct timespec*) STUB_MACOS (10.12);
int clock_settime (clockid_t, const struct timespec*) STUB_MACOS (10.12);
uint64_t clock_gettime_nsec_np (clockid_t) STUB_MACOS (10.12);
int timespec_get (struct timespec*, int) STUB_MACOS (10.15);
extern char* tzname[];
extern long timezone;
extern int daylight;

#ifdef __cplusplus
}
#endif
