#include "StopSignals.h"

#include <atomic>
#include <csignal>
#include <iterator>
#include <signal.h>

namespace nativeInstaller
{
namespace
{
constexpr int stopSignals[] = { SIGTERM, SIGHUP, SIGINT };

std::atomic<int> caughtSignal{ 0 };
std::atomic<bool> endsProcess{ false };
std::atomic<bool> catching{ false };

static_assert (std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

extern "C" void noteStopSignal (int signalNumber)
{
    // The first signal decides; the handler does nothing else, so that it is safe in any thread.
    int none = 0;
    caughtSignal.compare_exchange_strong (none, signalNumber);
}

/** Which stop signals the process was started with ignored, read before JUCE installs its own
    SIGINT handler over that disposition. */
struct InheritedDispositions
{
    InheritedDispositions()
    {
        for (size_t i = 0; i < std::size (stopSignals); ++i)
        {
            struct sigaction current
            {
            };
            ignored[i] = sigaction (stopSignals[i], nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
        }
    }

    bool ignored[std::size (stopSignals)]{};
};

const InheritedDispositions inherited;
} // namespace

void catchStopSignals (StopSignalUse use)
{
    endsProcess = use == StopSignalUse::endProcess;

    struct sigaction action
    {
    };
    action.sa_handler = noteStopSignal;
    sigemptyset (&action.sa_mask);
    // Restarted calls: a signal must not make a file operation of the run fail half-way.
    action.sa_flags = SA_RESTART;

    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);

    // Ignored ones are ignored again: JUCE's keyboard-break handler has replaced SIGINT's.
    for (size_t i = 0; i < std::size (stopSignals); ++i)
        sigaction (stopSignals[i], inherited.ignored[i] ? &ignore : &action, nullptr);

    catching = true;
}

bool stopRequested()
{
    return catching && endsProcess && caughtSignal != 0;
}

bool quitRequested()
{
    return catching && ! endsProcess && caughtSignal != 0;
}

void endByCaughtSignal()
{
    const int signalNumber = caughtSignal;

    if (! catching || ! endsProcess || signalNumber == 0)
        return;

    std::signal (signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset (&only);
    sigaddset (&only, signalNumber);
    pthread_sigmask (SIG_UNBLOCK, &only, nullptr);
    std::raise (signalNumber);
}
} // namespace nativeInstaller
