/*
 * Declares the POSIX threads calls with the constants and static initializers that go with them,
 * plus Darwin's _np extensions. The objects the calls work on are laid out in sys/types.h as a
 * signature followed by opaque bytes, and sched_param comes from sched.h. A mutex, condition
 * variable or rwlock must be set up by its initializer macro or its init call before another call
 * may use it.
 */
#pragma once

// pthread(3) of Darwin's libSystem.
#include <sched.h>
#include <time.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define _PTHREAD_MUTEX_SIG_init 0x32AAABA7
#define _PTHREAD_COND_SIG_init 0x3CB0B1BB
#define _PTHREAD_ONCE_SIG_init 0x30B1BCBA
#define _PTHREAD_RWLOCK_SIG_init 0x2DA8B3B4
#define _PTHREAD_RECURSIVE_MUTEX_SIG_init 0x32AAABA2
// The braces follow the struct layout in sys/types.h: the signature goes to __sig and { 0 } zeroes
// the opaque bytes. A mutex of plain zeroes would lack the signature, so static objects need the
// macro.
#define PTHREAD_MUTEX_INITIALIZER { _PTHREAD_MUTEX_SIG_init, { 0 } }
#define PTHREAD_RECURSIVE_MUTEX_INITIALIZER { _PTHREAD_RECURSIVE_MUTEX_SIG_init, { 0 } }
#define PTHREAD_COND_INITIALIZER { _PTHREAD_COND_SIG_init, { 0 } }
#define PTHREAD_ONCE_INIT { _PTHREAD_ONCE_SIG_init, { 0 } }
#define PTHREAD_RWLOCK_INITIALIZER { _PTHREAD_RWLOCK_SIG_init, { 0 } }
#define PTHREAD_MUTEX_NORMAL 0
#define PTHREAD_MUTEX_ERRORCHECK 1
#define PTHREAD_MUTEX_RECURSIVE 2
#define PTHREAD_MUTEX_DEFAULT PTHREAD_MUTEX_NORMAL
#define PTHREAD_CREATE_JOINABLE 1
#define PTHREAD_CREATE_DETACHED 2
#define PTHREAD_CANCEL_ENABLE 0x01
#define PTHREAD_CANCEL_DISABLE 0x00
// Type and state are set by different calls, so their values may overlap: 0x00 is
// PTHREAD_CANCEL_DISABLE for pthread_setcancelstate but PTHREAD_CANCEL_ASYNCHRONOUS for
// pthread_setcanceltype.
#define PTHREAD_CANCEL_DEFERRED 0x02
#define PTHREAD_CANCEL_ASYNCHRONOUS 0x00
#define PTHREAD_STACK_MIN 16384

int pthread_atfork (void (*) (void), void (*) (void), void (*) (void));
int pthread_attr_destroy (pthread_attr_t*);
int pthread_attr_init (pthread_attr_t*);
int pthread_attr_setdetachstate (pthread_attr_t*, int);
int pthread_attr_setstacksize (pthread_attr_t*, size_t);
int pthread_attr_getstacksize (const pthread_attr_t*, size_t*);
int pthread_attr_setschedparam (pthread_attr_t*, const struct sched_param*);
int pthread_attr_getschedparam (const pthread_attr_t*, struct sched_param*);
int pthread_attr_setschedpolicy (pthread_attr_t*, int);
int pthread_attr_setinheritsched (pthread_attr_t*, int);
int pthread_cancel (pthread_t);
int pthread_setcancelstate (int, int*);
int pthread_setcanceltype (int, int*);
void pthread_testcancel (void);
int pthread_cond_broadcast (pthread_cond_t*);
int pthread_cond_destroy (pthread_cond_t*);
int pthread_cond_init (pthread_cond_t*, const pthread_condattr_t*);
int pthread_cond_signal (pthread_cond_t*);
// The timespec is an absolute point in time, while the relative_np call below takes a duration. A
// wait of two seconds ends at { now + 2, nsec } here and is { 2, 0 } there.
int pthread_cond_timedwait (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
int pthread_cond_timedwait_relative_np (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
// The caller holds the mutex; the wait releases it and takes it again before returning. Wakeups
// can be spurious, so the condition has to be tested in a loop.
int pthread_cond_wait (pthread_cond_t*, pthread_mutex_t*);
int pthread_condattr_init (pthread_condattr_t*);
int pthread_condattr_destroy (pthread_condattr_t*);
int pthread_create (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
int pthread_detach (pthread_t);
int pthread_equal (pthread_t, pthread_t);
void pthread_exit (void*) __attribute__ ((noreturn));
int pthread_getschedparam (pthread_t, int*, struct sched_param*);
void* pthread_getspecific (pthread_key_t);
int pthread_join (pthread_t, void**);
int pthread_key_create (pthread_key_t*, void (*) (void*));
int pthread_key_delete (pthread_key_t);
int pthread_mutex_destroy (pthread_mutex_t*);
int pthread_mutex_init (pthread_mutex_t*, const pthread_mutexattr_t*);
int pthread_mutex_lock (pthread_mutex_t*);
int pthread_mutex_trylock (pthread_mutex_t*);
int pthread_mutex_unlock (pthread_mutex_t*);
int pthread_mutexattr_destroy (pthread_mutexattr_t*);
int pthread_mutexattr_init (pthread_mutexattr_t*);
int pthread_mutexattr_settype (pthread_mutexattr_t*, int);
int pthread_mutexattr_setprotocol (pthread_mutexattr_t*, int);
int pthread_once (pthread_once_t*, void (*) (void));
int pthread_rwlock_destroy (pthread_rwlock_t*);
int pthread_rwlock_init (pthread_rwlock_t*, const pthread_rwlockattr_t*);
int pthread_rwlock_rdlock (pthread_rwlock_t*);
int pthread_rwlock_tryrdlock (pthread_rwlock_t*);
int pthread_rwlock_trywrlock (pthread_rwlock_t*);
int pthread_rwlock_wrlock (pthread_rwlock_t*);
int pthread_rwlock_unlock (pthread_rwlock_t*);
pthread_t pthread_self (void);
int pthread_setschedparam (pthread_t, int, const struct sched_param*);
int pthread_setspecific (pthread_key_t, const void*);
// Takes no thread, unlike the Linux call: it names the calling thread.
int pthread_setname_np (const char*);
int pthread_getname_np (pthread_t, char*, size_t);
int pthread_threadid_np (pthread_t, uint64_t*);
// Gives the high end of the stack, which grows down, so the stack spans address minus size up to
// address.
void* pthread_get_stackaddr_np (pthread_t);
size_t pthread_get_stacksize_np (pthread_t);
int pthread_main_np (void);
struct _opaque_pthread_t* pthread_from_mach_thread_np (unsigned int);
unsigned int pthread_mach_thread_np (pthread_t);

#ifdef __cplusplus
}
#endif
