// Built into each sanitized executable, so that the options hold however the test is started.
extern "C" const char* __asan_default_options();
extern "C" const char* __ubsan_default_options();

// The tests' fault shim is preloaded ahead of the ASan runtime; it only wraps file calls.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:verify_asan_link_order=0";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1";
}
