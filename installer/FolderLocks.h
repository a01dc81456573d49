#pragma once

#include "Failure.h"
#include "Outcome.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace nativeInstaller
{
/** How long a run waits for another run's locks, and who hears of it. */
struct LockWait
{
    /** The longest wait, from the first lock found held to giving up. */
    int boundMilliseconds = defaultBoundSeconds * 1000;

    /** Told once that the run waits; asked, while it waits, whether to give up. May be null. */
    InstallObserver* observer = nullptr;

    /** Hears that the run waits, and for which folder. May be null. */
    StepListener* listener = nullptr;

    /** Long enough for any other run's install (a few seconds, 16 MB on a slow disk), short enough
        that a stopped or stuck holder, or a reader holding a lock, ends the run in a minute. */
    static constexpr int defaultBoundSeconds = 60;

    /** The most an administrator may ask for. */
    static constexpr int maxBoundSeconds = 120;
};

/** Exclusive locks on the folders that hold a run's targets, so that two runs that share any of
    them take turns. They are flock()s on the folders themselves: the system drops them when their
    holder dies, and they leave nothing on disk. */
class TargetLock
{
public:
    enum FolderCreation
    {
        makeMissing, // a run's own: every folder is made with its missing ancestors
        existingOnly // a query's: a folder that is not there is neither made nor locked
    };

    /** Creates each folder with its missing ancestors and waits, within the wait's bound, until it
        holds all of them, taken in one order that every run agrees on. */
    explicit TargetLock (const juce::Array<juce::File>& folders, const LockWait& wait = {},
                         FolderCreation creation = makeMissing);

    /** Releases the locks, and removes again the folders it made that are still empty: a run that
        failed leaves no folders behind, while a run that installed has filled them. */
    ~TargetLock();

    /** False when a folder could not be made or opened, the wait reached its bound or was given up,
        or a stop signal came while waiting; getResult() says which. */
    bool isHeld() const noexcept { return held; }

    const Result& getResult() const noexcept { return result; }

private:
    Result lockAll (const juce::Array<juce::File>& folders);
    Result makeFolder (const juce::File& folder);
    Result waitForLock (int descriptor, const juce::File& folder);
    void releaseAll();

    LockWait wait;
    FolderCreation creation;
    juce::uint32 waitStarted = 0;
    bool waiting = false;
    std::vector<int> descriptors;
    std::vector<juce::File> made;
    bool held = false;
    Result result;

    JUCE_DECLARE_NON_COPYABLE (TargetLock)
};

/** The name of the empty file that a LiveFolder holds from its start: what tells a folder that the
    installer made from one that was only renamed to the form of its names. */
extern const char* const liveFolderMark;

/** A fresh folder named prefix plus an identifier, holding only its mark, locked for as long as this
    object lives: the lock is what shows another run's recovery that the folder's owner is alive. */
class LiveFolder
{
public:
    LiveFolder (const juce::File& parent, const juce::String& prefix);
    ~LiveFolder();

    /** The folder, or a default File when none could be made. */
    const juce::File& getFile() const noexcept { return folder; }

    /** The folder's own descriptor, open while this object lives: everything made or read inside it
        goes through this, never through its name, which another user who can write the parent may
        turn into something else. -1 when none could be made. */
    int getDescriptor() const noexcept { return descriptor; }

    /** Deletes what the folder holds, through its descriptor, and its name while that still is this
        folder; it stays locked until destroyed. */
    void remove() const;

private:
    juce::File folder;
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (LiveFolder)
};

/** Opens a folder itself (not what a symbolic link at its place points to) for locking; -1 if it cannot. */
int openFolderForLock (const juce::File& folder, bool followLinks);

/** Takes an exclusive lock without waiting; true when this caller now holds it. */
bool tryLock (int descriptor);

} // namespace nativeInstaller
