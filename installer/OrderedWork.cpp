#include "OrderedWork.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>

#if defined(__APPLE__)
 #include <sys/sysctl.h>
#elif defined(__linux__)
 #include <sched.h>
#endif

namespace nativeInstaller
{
namespace
{
/** Jobs queued per thread at most: enough that a thread never waits for the caller's next open. */
constexpr size_t queuedPerThread = 2;

/** Every signal that can be held back, but those a thread's own call raises in it (a fault, a file
    over its size limit, a write to a closed pipe): those must still reach the thread that caused them. */
sigset_t asynchronousSignals()
{
    sigset_t set;
    sigfillset (&set);

    for (const int synchronous : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGXFSZ, SIGPIPE })
        sigdelset (&set, synchronous);

    return set;
}
} // namespace

int usableProcessors()
{
#if defined(__APPLE__)
    int active = 0;
    size_t length = sizeof (active);

    if (sysctlbyname ("hw.activecpu", &active, &length, nullptr, 0) == 0 && active > 0)
        return active;
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO (&set);

    if (sched_getaffinity (0, sizeof (set), &set) == 0 && CPU_COUNT (&set) > 0)
        return CPU_COUNT (&set);
#endif

    return std::max (1, (int) std::thread::hardware_concurrency());
}

std::thread startThreadWithoutSignals (std::function<void()> body)
{
    // A thread inherits the mask it is started with: held back here meanwhile, a stop signal that
    // comes waits for this thread to take it again.
    const auto held = asynchronousSignals();
    sigset_t previous;
    pthread_sigmask (SIG_BLOCK, &held, &previous);

    try
    {
        std::thread started (std::move (body));
        pthread_sigmask (SIG_SETMASK, &previous, nullptr);
        return started;
    }
    catch (...)
    {
        pthread_sigmask (SIG_SETMASK, &previous, nullptr);
        throw;
    }
}

int threadsFor (size_t jobs, int processors, int maxThreads)
{
    const auto count = (int) std::min ((size_t) std::max (0, std::min (processors, maxThreads)), jobs);
    return count < 2 ? 0 : count;
}

OrderedWork::OrderedWork (Step stepOfWork, size_t expectedJobs, int maxThreads)
    : step (stepOfWork)
{
    const auto count = threadsFor (expectedJobs, usableProcessors(), maxThreads);

    if (count == 0)
        return;

    try
    {
        threads.reserve ((size_t) count);

        for (int i = 0; i < count; ++i)
            threads.push_back (startThreadWithoutSignals ([this, i]
                                                          { serve (i); }));
    }
    catch (...)
    {
        // Fewer threads than wanted still do every job; none at all, and the caller does them.
    }
}

OrderedWork::~OrderedWork()
{
    (void) finish();
}

void OrderedWork::add (Job job)
{
    std::unique_lock<std::mutex> guard (lock);
    const auto number = added++;

    if (threads.empty())
    {
        const bool abandoned = firstFailed < number;
        guard.unlock();
        auto result = job (0, abandoned);

        if (! abandoned)
            record (number, std::move (result));

        return;
    }

    jobTaken.wait (guard, [this]
                   { return queue.size() < queuedPerThread * threads.size(); });
    queue.push_back ({ number, std::move (job) });
    jobAdded.notify_one();
}

void OrderedWork::fail (Result failure)
{
    size_t number;

    {
        const std::lock_guard<std::mutex> guard (lock);
        number = added++;
    }

    record (number, std::move (failure));
}

bool OrderedWork::failed() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return firstFailed != (size_t) -1;
}

Result OrderedWork::finish()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        closing = true;
    }

    jobAdded.notify_all();

    for (auto& thread : threads)
        if (thread.joinable())
            thread.join();

    threads.clear();
    const std::lock_guard<std::mutex> guard (lock);
    return firstFailure;
}

void OrderedWork::serve (int worker)
{
    for (;;)
    {
        std::unique_lock<std::mutex> guard (lock);
        jobAdded.wait (guard, [this]
                       { return closing || ! queue.empty(); });

        if (queue.empty())
            return;

        auto next = std::move (queue.front());
        queue.pop_front();
        const bool abandoned = firstFailed < next.number;
        guard.unlock();
        jobTaken.notify_one();

        Result result;

        // Nothing may leave a thread's function: it would end the process.
        try
        {
            result = next.job (worker, abandoned);
        }
        catch (...)
        {
            result = ruleFailure (step, "an exception left a worker thread");
        }

        if (! abandoned)
            record (next.number, std::move (result));
    }
}

void OrderedWork::record (size_t number, Result result)
{
    if (! result.failed())
        return;

    const std::lock_guard<std::mutex> guard (lock);

    if (number < firstFailed)
    {
        firstFailed = number;
        firstFailure = std::move (result);
    }
}
} // namespace nativeInstaller
