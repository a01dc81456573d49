#pragma once

#include "PlatformFiles.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace nativeInstaller
{
/** One target of a run and the item it held before the run (kind absent: none). */
struct JournalTarget
{
    juce::File target;
    platformFiles::Identity earlier;
};

/** A run's durable record of what it is about to change and whether it has committed: the one thing
    recovery of a dead run acts on. A copy lies in each folder that holds a target, so that every later
    run sharing any of them finds it; the copy in the first folder is the one that commit rewrites. */
struct JournalRecord
{
    juce::String runId;
    std::vector<JournalTarget> targets;
    bool committed = false;

    /** The record of a run about to replace these targets, with what each holds now. */
    static JournalRecord plan (const juce::String& runId, const juce::Array<juce::File>& targets);

    /** The folders that hold the targets, each once, in the order of the targets. */
    juce::Array<juce::File> folders() const;

    juce::String toText() const;

    /** Nothing for a text that is not a whole record. */
    static std::optional<JournalRecord> fromText (const juce::String& text);
};

/** The name of a run's journal copies, and the stem that recovery looks for. */
extern const juce::String journalStem;
juce::String journalName (const juce::String& runId);

/** A journal copy being written; never read, and deleted by any run that holds its folder's lock. */
extern const juce::String journalTempSuffix;

/** Writes a copy into every folder crash-safely, the copies flushed together, then their names; false
    when any could not be made durable. */
bool writeJournal (const JournalRecord& record);

/** Records that the run committed: the first copy is rewritten, crash-safely. */
bool commitJournal (JournalRecord& record);

/** Deletes every copy, the first one last, once every folder is flushed, so that neither a copy elsewhere
    nor a sibling deleted before outlives the one that says whether the run committed. True when none is left. */
bool removeJournal (const JournalRecord& record);

/** The copy of a run's journal in a folder, when it is this user's and whole. */
std::optional<JournalRecord> readJournal (const juce::File& folder, const juce::String& runId);
} // namespace nativeInstaller
