#pragma once

#include "Failure.h"
#include "Journal.h"
#include "Locations.h"

#include <juce_core/juce_core.h>
#include <vector>

namespace nativeInstaller
{
/** The four items of installItems removed as one, by the same journal as an install: each item there
    is moved aside under its .old- name, the folders are flushed and the commit recorded, and only then
    are the items deleted. A failure before the commit moves every item back; a dead run is finished
    or undone by the next run's recovery, as an install is. */
class Removal
{
public:
    explicit Removal (const Locations& locations, StepListener* listener);

    /** The folders that hold the targets, for the locks. */
    juce::Array<juce::File> targetFolders() const;

    /** The four targets. */
    juce::Array<juce::File> targets() const;

    /** Records the plan, moves every item aside and records the commit; after a failure every target
        holds its item again. Nothing at all is written when none of the four is there. */
    Result run();

    /** Deletes the items moved aside, and then the journal; only after run() succeeded. */
    void commit();

    ~Removal();

private:
    struct Change
    {
        juce::File target, oldSibling;
        int folder = -1;
    };

    void report (Step step, const juce::String& detail = {}) const;
    void rollback();

    Locations locations;
    juce::String runId;
    JournalRecord journal;
    bool journalWritten = false, anything = false;
    StepListener* listener;
    std::vector<Change> changes;

    JUCE_DECLARE_NON_COPYABLE (Removal)
};
} // namespace nativeInstaller
