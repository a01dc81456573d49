// Built into the executable, so that the options hold however the test is started.
extern "C" const char* __tsan_default_options();
extern "C" const char* __tsan_default_suppressions();

// A report ends the test with a failure status, whatever the test itself found.
extern "C" const char* __tsan_default_options()
{
    return "halt_on_error=1:exitcode=66:second_deadlock_stack=1";
}

// The lock tests count the descriptors a waiting run holds by looking at every descriptor number
// while that run opens and closes them: unsynchronised on purpose, and only a look.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:descriptorsOn\n";
}
