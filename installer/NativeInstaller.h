#pragma once

#include "Failure.h"
#include "FolderLocks.h"
#include "Outcome.h"

#include <juce_core/juce_core.h>

namespace nativeInstaller
{
/** What a caller may follow and decide of a run besides its folder. */
struct RunOptions
{
    /** Hears each step as it starts; may be null. */
    StepListener* listener = nullptr;

    /** Hears of a wait for another installation and may end it; may be null. */
    InstallObserver* observer = nullptr;

    /** How long the run waits for another run that holds a target folder. */
    int waitMilliseconds = LockWait::defaultBoundSeconds * 1000;
};

/** Installs the embedded payload with the VST3 bundle going into vst3Folder: success once all four
    items are in place and verified, else the first failure, with every target put back. */
Result install (const juce::String& vst3Folder, const RunOptions& options = {});

/** The same transaction for any payload archive held in memory. */
Result installPayload (const void* payload, size_t payloadSize, const juce::String& vst3Folder,
                       const RunOptions& options = {});

/** Removes the four items as one, with the same locks, journal and recovery as an install, and the
    same refusals of what is not this user's to remove: success once none of the four is there
    (also when none was), else the first failure, with every item back in place. The folders stay. */
Result uninstall (const juce::String& vst3Folder, const RunOptions& options = {});
} // namespace nativeInstaller
