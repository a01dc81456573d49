#pragma once

#include <vector>

#if defined(__linux__)
 #include <sched.h>
#endif

/** Runs the test process on at most this many of the processors it may use, for as long as it
    lives; only where the process can set its own affinity (Linux), a no-op elsewhere. */
struct ProcessorLimit
{
    explicit ProcessorLimit (int count)
    {
#if defined(__linux__)
        if (sched_getaffinity (0, sizeof (old), &old) != 0)
            return;

        cpu_set_t fewer;
        CPU_ZERO (&fewer);

        int kept = 0;

        for (size_t cpu = 0; cpu < CPU_SETSIZE && kept < count; ++cpu)
            if (CPU_ISSET (cpu, &old))
            {
                CPU_SET (cpu, &fewer);
                ++kept;
            }

        applied = sched_setaffinity (0, sizeof (fewer), &fewer) == 0;
#else
        (void) count;
#endif
    }

    ~ProcessorLimit()
    {
#if defined(__linux__)
        if (applied)
            sched_setaffinity (0, sizeof (old), &old);
#endif
    }

    /** Whether the limit holds; false where affinity cannot be set. */
    bool applied = false;

    /** The counts a test that should hold on any machine runs at: one processor, two, and all. */
    static std::vector<int> countsToTry()
    {
        return { 1, 2, 1 << 16 };
    }

#if defined(__linux__)
    cpu_set_t old;
#endif

    ProcessorLimit (const ProcessorLimit&) = delete;
    ProcessorLimit& operator= (const ProcessorLimit&) = delete;
};
