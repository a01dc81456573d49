#include "ProcessorLimit.h"
#include "installer/OrderedWork.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>
#include <set>
#include <thread>

namespace
{
using nativeInstaller::OrderedWork;
using nativeInstaller::Result;
using nativeInstaller::Step;

Result failing (const char* rule)
{
    return nativeInstaller::ruleFailure (Step::extraction, rule);
}

std::string ruleOf (const Result& result)
{
    return result.failed() ? result.getFailure().rule.toStdString() : "ok";
}

/** Waits, by polling, until the work has recorded a failure. */
void awaitFailure (const OrderedWork& work)
{
    while (! work.failed())
        std::this_thread::yield();
}

std::atomic<int> threadsEnded{ 0 };

/** Counts the threads that touched it as they end. */
struct EndOfThread
{
    ~EndOfThread() { ++threadsEnded; }

    bool touched = false;
};

thread_local EndOfThread endOfThread;
} // namespace

TEST (OrderedWork, ThreadsForJobsAndProcessors)
{
    struct Case
    {
        size_t jobs;
        int processors, maxThreads, threads;
    };

    // clang-format off
    const Case cases[] = {
        { 0, 8, 4, 0 }, { 1, 8, 4, 0 },    // one job: no thread
        { 100, 1, 4, 0 },                  // one processor: no thread
        { 100, 8, 1, 0 },                  // one thread allowed: the caller does it
        { 2, 8, 4, 2 }, { 3, 2, 4, 2 },    // no more threads than jobs or processors
        { 100, 15, 4, 4 }, { 100, 3, 4, 3 },
        { 100, 0, 4, 0 }, { 100, 8, -1, 0 },
    };
    // clang-format on

    for (const auto& c : cases)
        EXPECT_EQ (nativeInstaller::threadsFor (c.jobs, c.processors, c.maxThreads), c.threads)
            << c.jobs << " jobs, " << c.processors << " processors, " << c.maxThreads << " at most";

    EXPECT_GE (nativeInstaller::usableProcessors(), 1);
}

/** A later job that fails first, and the caller's own failure after it, lose to an earlier job's that
    ends last: the failure reported is the one a single thread would have met. A job after a known
    failure is abandoned. */
TEST (OrderedWork, TheFirstFailureInOrderWinsWhicheverEndsFirst)
{
    OrderedWork work (Step::extraction, 100, 4);

    if (work.getNumWorkers() < 2)
        GTEST_SKIP() << "one processor: the jobs run in turn";

    std::atomic<bool> laterAbandoned{ false };
    work.add ([&work] (int, bool) -> Result
              {
                  awaitFailure (work);
                  return failing ("first"); });
    work.add ([] (int, bool) -> Result
              { return failing ("second"); });
    awaitFailure (work);
    work.add ([&laterAbandoned] (int, bool abandoned) -> Result
              {
                  laterAbandoned = abandoned;
                  return failing ("third"); });
    work.fail (failing ("the caller's"));

    EXPECT_EQ (ruleOf (work.finish()), "first");
    EXPECT_TRUE (laterAbandoned);
}

TEST (OrderedWork, TheCallersFailureWinsOverLaterJobs)
{
    for (const int processors : ProcessorLimit::countsToTry())
    {
        const ProcessorLimit limit (processors);
        OrderedWork work (Step::extraction, 100, 4);

        for (int i = 0; i < 20; ++i)
            work.add ([] (int, bool) -> Result
                      { return {}; });

        work.fail (failing ("the caller's"));
        work.add ([] (int, bool) -> Result
                  { return failing ("later"); });

        EXPECT_TRUE (work.failed());
        EXPECT_EQ (ruleOf (work.finish()), "the caller's") << processors;
    }
}

/** Every job runs once, on a thread that takes no stop signal, and every thread has ended when
    finish() returns; the caller's own signal mask is as it was. */
TEST (OrderedWork, EveryJobRunsOnceAndEveryThreadEndsBeforeFinishReturns)
{
    sigset_t before;
    pthread_sigmask (SIG_SETMASK, nullptr, &before);
    threadsEnded = 0;

    std::atomic<int> done{ 0 }, unblocked{ 0 };
    std::mutex idsLock;
    std::set<std::thread::id> ids;
    OrderedWork work (Step::verify, 1000, 4);
    const auto workers = work.getNumWorkers();

    for (int i = 0; i < 1000; ++i)
        work.add ([&] (int worker, bool abandoned) -> Result
                  {
                      endOfThread.touched = true;
                      sigset_t mask;
                      pthread_sigmask (SIG_SETMASK, nullptr, &mask);

                      if (! sigismember (&mask, SIGTERM) || ! sigismember (&mask, SIGINT) || ! sigismember (&mask, SIGHUP))
                          ++unblocked;

                      EXPECT_FALSE (abandoned);
                      EXPECT_LT (worker, workers);
                      const std::lock_guard<std::mutex> guard (idsLock);
                      ids.insert (std::this_thread::get_id());
                      ++done;
                      return {}; });

    EXPECT_TRUE (work.finish());
    EXPECT_EQ (done, 1000);

    if (workers < 2)
        GTEST_SKIP() << "one processor: the caller did every job";

    EXPECT_EQ (unblocked, 0);
    EXPECT_EQ (ids.count (std::this_thread::get_id()), 0u);
    EXPECT_EQ (threadsEnded, (int) ids.size());

    sigset_t after;
    pthread_sigmask (SIG_SETMASK, nullptr, &after);
    EXPECT_EQ (sigismember (&after, SIGTERM), sigismember (&before, SIGTERM));
}

#if defined(__linux__)
/** On one processor no thread is started: each job is done at once, on the caller's thread. */
TEST (OrderedWork, OnOneProcessorTheCallerDoesEachJobAtOnce)
{
    const ProcessorLimit limit (1);
    ASSERT_TRUE (limit.applied);
    EXPECT_EQ (nativeInstaller::usableProcessors(), 1);

    OrderedWork work (Step::extraction, 1000, 4);
    EXPECT_EQ (work.getNumWorkers(), 1);

    for (int i = 0; i < 3; ++i)
    {
        bool ran = false;
        work.add ([&ran] (int worker, bool) -> Result
                  {
                      ran = worker == 0;
                      return {}; });
        EXPECT_TRUE (ran);
    }

    work.add ([] (int, bool) -> Result
              { return failing ("second"); });
    bool abandoned = false;
    work.add ([&abandoned] (int, bool a) -> Result
              {
                  abandoned = a;
                  return {}; });
    EXPECT_TRUE (abandoned);
    EXPECT_EQ (ruleOf (work.finish()), "second");
}
#endif
