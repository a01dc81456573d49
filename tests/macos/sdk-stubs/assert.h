// assert(3) of Darwin; no include guard: each inclusion follows the NDEBUG of its place.
#undef assert

#ifdef __cplusplus
extern "C" {
#endif

void __assert_rtn (const char*, const char*, int, const char*) __attribute__ ((noreturn));

#ifdef __cplusplus
}
#endif

#ifdef NDEBUG
#define assert(e) ((void) 0)
#else
#define assert(e) (__builtin_expect (! (e), 0) ? __assert_rtn (__func__, __FILE__, __LINE__, #e) : (void) 0)
#endif
