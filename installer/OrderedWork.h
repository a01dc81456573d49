#pragma once

#include "Failure.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nativeInstaller
{
/** How many processors this process may run on: its affinity on Linux (taskset, a cpuset), the active
    processors on a Mac; at least 1. */
int usableProcessors();

/** The threads OrderedWork starts for this many jobs on this many processors, with no more than
    maxThreads: none where one thread would do them all anyway. */
int threadsFor (size_t jobs, int processors, int maxThreads);

/** Starts a thread that takes no signal but those its own calls raise, as the work's own threads:
    a stop signal reaches the thread that started the work. Throws as std::thread does. */
std::thread startThreadWithoutSignals (std::function<void()> body);

/** Jobs numbered in the order one thread would do them, done on a few threads of their own; the
    caller adds them in that order, doing in between what must stay in order on its own thread, and
    the failure reported is the one that one thread doing everything in turn would have met first.
    Every thread has ended when finish() or the destructor returns. The threads take no stop signal,
    so that the thread that catches them stays the one that started the work. */
class OrderedWork
{
public:
    /** Gets the index of the thread doing it (below getNumWorkers(), for buffers of that thread's
        own), and whether an earlier job or the caller has failed already: such a job only releases
        what it holds, its result is not read. */
    using Job = std::function<Result (int worker, bool abandoned)>;

    /** Threads for expectedJobs jobs on the processors this process may use, at most maxThreads
        (each one's buffers are memory); with none, add() does each job at once on the caller. A job
        that throws on a thread fails in this step. */
    OrderedWork (Step step, size_t expectedJobs, int maxThreads);

    /** Waits for the jobs and the threads, as finish() does. */
    ~OrderedWork();

    /** The threads started, or 1 for the caller's own when none were. */
    int getNumWorkers() const noexcept { return threads.empty() ? 1 : (int) threads.size(); }

    /** Queues the next job; waits while a few jobs per thread are queued already, so that what the
        queued jobs hold (descriptors, say) stays bounded. */
    void add (Job job);

    /** A failure of the caller's own, after every job added so far. */
    void fail (Result failure);

    /** True once a job or the caller failed: nothing more need be added. */
    bool failed() const;

    /** Waits until every job is done and the threads have ended; the first failure in order. */
    Result finish();

private:
    struct Queued
    {
        size_t number;
        Job job;
    };

    void serve (int worker);
    void record (size_t number, Result result);

    const Step step;
    mutable std::mutex lock;
    std::condition_variable jobAdded, jobTaken;
    std::deque<Queued> queue;
    std::vector<std::thread> threads;
    size_t added = 0;
    size_t firstFailed = (size_t) -1;
    Result firstFailure;
    bool closing = false;

    OrderedWork (const OrderedWork&) = delete;
    OrderedWork& operator= (const OrderedWork&) = delete;
};
} // namespace nativeInstaller
