#pragma once

#include "Failure.h"
#include "InstallItems.h"
#include "Locations.h"
#include "PayloadArchive.h"

#include <juce_core/juce_core.h>
#include <vector>

namespace nativeInstaller
{
/** The four items of installItems replaced as one: each staged item is copied beside its target,
    all are swapped in, every installed file is checked, and any failure puts every target back. */
class Transaction
{
public:
    Transaction (const juce::File& stagingFolder, const Locations& locations, const std::vector<ListedFile>& files,
                 StepListener* listener);

    /** The folders that hold the targets, for the locks. */
    juce::Array<juce::File> targetFolders() const;

    /** The four targets. */
    juce::Array<juce::File> targets() const;

    /** Refused before anything is touched: an item this user could not move aside, or whose folders
        could not be emptied, would leave an .old- copy behind for good; sockets, FIFOs and devices
        are not ours to replace. */
    Result checkTargets() const;

    /** Prepares, swaps and verifies; after a failure every target is as it was. */
    Result run();

    /** Deletes the earlier items moved aside; only after run() succeeded. */
    void commit();

private:
    struct Change
    {
        const InstallItem* item = nullptr;
        juce::File source, target, newSibling, oldSibling;
        bool movedAside = false; // the earlier item is under oldSibling
        bool oldAtNew = false;   // the earlier item is under newSibling: exchanged, not yet renamed
        bool placed = false;
        juce::StringArray executables; // inside the item, given the execute bits before it is swapped in
    };

    Result prepare();
    Result swap();
    Result verify() const;
    void rollback();
    void report (Step step, const juce::String& detail = {}) const;

    Locations locations;
    const std::vector<ListedFile>& files;
    StepListener* listener;
    std::vector<Change> changes;

    JUCE_DECLARE_NON_COPYABLE (Transaction)
};
} // namespace nativeInstaller
