#pragma once

#include "Copies.h"
#include "Failure.h"
#include "FolderLocks.h"
#include "InstallItems.h"
#include "Journal.h"
#include "Locations.h"
#include "OrderedWork.h"
#include "PayloadArchive.h"

#include <juce_core/juce_core.h>
#include <vector>

namespace nativeInstaller
{
/** Refused before anything is touched, for a run that replaces or removes these targets: an item this
    user could not move aside, or whose folders could not be emptied, would leave an .old- copy behind
    for good; sockets, FIFOs and devices are not ours; nor is another user's item; a target holding the
    home folder or another target would take them along. */
Result checkReplaceable (const juce::Array<juce::File>& targets, const juce::File& home);

/** The four items of installItems replaced as one: each staged item is copied beside its target,
    all are swapped in, every installed file is checked, and any failure puts every target back. */
class Transaction
{
public:
    /** The staged items are read through the staging folder's descriptor. */
    Transaction (const LiveFolder& staging, const Locations& locations, const std::vector<ListedFile>& files,
                 StepListener* listener);

    /** The folders that hold the targets, for the locks. */
    juce::Array<juce::File> targetFolders() const;

    /** The four targets. */
    juce::Array<juce::File> targets() const;

    /** Refused before anything is touched: an item this user could not move aside, or whose folders
        could not be emptied, would leave an .old- copy behind for good; sockets, FIFOs and devices
        are not ours to replace. */
    Result checkTargets() const;

    /** Records the plan in the journal, prepares, swaps, verifies and records the commit; after a
        failure every target is as it was. */
    Result run();

    /** Deletes the earlier items moved aside, and then the journal; only after run() succeeded. */
    void commit();

    /** Closes the target folders opened by run(). */
    ~Transaction();

private:
    struct Change
    {
        const InstallItem* item = nullptr;
        juce::File source, target, newSibling, oldSibling, makingSibling;
        int folder = -1;                              // the target's folder, open for the renames: a path checked once could be swapped
        std::vector<platformFiles::CopiedFile> files; // the item's files, as the manifest lists them
        std::vector<const ListedFile*> listed;        // the manifest's record of each of files, in step
        platformFiles::Identity placed;               // the copy this run made, which the target must be once swapped
    };

    Result openFolders();
    Result makeCopyRoots();

    Result prepare();
    Result swap();
    Result verify() const;
    Result verifyItem (const Change& change, OrderedWork& work) const;
    void rollback();
    void report (Step step, const juce::String& detail = {}) const;

    const LiveFolder& staging;
    Locations locations;
    juce::String runId;
    JournalRecord journal;
    bool journalWritten = false;
    const std::vector<ListedFile>& files;
    StepListener* listener;
    std::vector<Change> changes;

    JUCE_DECLARE_NON_COPYABLE (Transaction)
};
} // namespace nativeInstaller
