#pragma once

#include <juce_core/juce_core.h>

namespace nativeInstaller
{
/** What a failed run means to the person in front of it: the wizard names it on its failure page. */
enum class FailureCause
{
    none,                // installed (status 0)
    notAccepted,         // status 2: the terms were not accepted on the command line
    unwritableFolder,    // a target folder cannot be created or written
    noSpace,             // the disk (or the user's quota) is full
    anotherInstallation, // another run holds a target folder past the wait's bound
    cannotReplace,       // an earlier item cannot be moved aside or removed, or is not this user's
    damagedInstaller,    // the embedded payload breaks a rule
    cancelled,           // the caller ended the run while it waited, nothing touched
    optionCase,          // an option differs from "/LOG=" or "/WAIT=" only in letter case, nothing touched
    other
};

/** How a run ended: the backend status code, its cause, and one line for an administrator that names
    the step, the path and the system error or the payload rule (empty after success). */
struct Outcome
{
    int status = 3;
    FailureCause cause = FailureCause::other;
    juce::String reason;
};

/** Lets a caller follow a run that waits for another installation, and end it while nothing has been
    touched. Called on the thread that runs the install. */
class InstallObserver
{
public:
    virtual ~InstallObserver() = default;

    /** Called once, when the run starts waiting for another run that shares a target folder. */
    virtual void waitingForOtherInstallation() {}

    /** Asked while the run waits; true ends it with status 3 and FailureCause::cancelled. */
    virtual bool cancelRequested() { return false; }
};
} // namespace nativeInstaller
