#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace nativeInstaller
{
/** Exclusive locks on the folders that hold a run's targets, so that two runs that share any of
    them take turns. They are flock()s on the folders themselves: the system drops them when their
    holder dies, and they leave nothing on disk. */
class TargetLock
{
public:
    /** Creates each folder with its missing ancestors and waits, without a time limit, until it
        holds all of them, taken in one order that every run agrees on. */
    explicit TargetLock (const juce::Array<juce::File>& folders);

    /** Releases the locks, and removes again the folders it made that are still empty: a run that
        failed leaves no folders behind, while a run that installed has filled them. */
    ~TargetLock();

    /** False when a folder could not be made or opened, or a stop signal came while waiting. */
    bool isHeld() const noexcept { return held; }

private:
    bool lockAll (const juce::Array<juce::File>& folders);
    bool makeFolder (const juce::File& folder);
    void releaseAll();

    std::vector<int> descriptors;
    std::vector<juce::File> made;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE (TargetLock)
};

/** A fresh, empty folder named prefix plus an identifier, locked for as long as this object
    lives: the lock is what shows another run's recovery that the folder's owner is alive. */
class LiveFolder
{
public:
    LiveFolder (const juce::File& parent, const juce::String& prefix);
    ~LiveFolder();

    /** The folder, or a default File when none could be made. */
    const juce::File& getFile() const noexcept { return folder; }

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
