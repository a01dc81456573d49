#pragma once

namespace nativeInstaller
{
/** What a stop signal (SIGTERM, SIGHUP, SIGINT) means to the program that catches it. */
enum class StopSignalUse
{
    /** Silent mode: the signal ends the process, but never in the middle of a transaction. */
    endProcess,
    /** The wizard: the signal asks the application to quit, the way the system's quit request does. */
    quitRequest
};

/** From now on the stop signals only note that they came, in every thread; what the program
    started with ignored (nohup, a background job) stays ignored. Call once, on the main thread. */
void catchStopSignals (StopSignalUse use);

/** True once a stop signal has come that must end the silent run before it touches a target;
    never true in the wizard, whose install cannot be interrupted. */
bool stopRequested();

/** True once a stop signal has come while the wizard catches them; it stays true. */
bool quitRequested();

/** Ends the process by the stop signal that came during the run, as it would have ended without
    being caught; returns when none came. */
void endByCaughtSignal();
} // namespace nativeInstaller
