#pragma once

#include "FileIdentity.h"
#include "Flushes.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace nativeInstaller
{
/** One target of a run, the item it held before the run (kind absent: none), and the copy the run made
    to take its place (kind absent: none, as for a removal; unknown: a journal of the earlier format,
    which did not record it). Recovery deletes only those two items, found by these identities. */
struct JournalTarget
{
    juce::File target;
    platformFiles::Identity earlier;
    platformFiles::Identity copy;
};

/** A run's durable record of what it is about to change and whether it has committed: the one thing
    recovery of a dead run acts on. A copy lies in each folder that holds a target, so that every later
    run sharing any of them finds it; the copy in the first folder is the one that commit rewrites. */
struct JournalRecord
{
    juce::String runId;
    std::vector<JournalTarget> targets;
    bool committed = false;

    /** The record of a run about to replace these targets, with what each holds now; a kind unknown
        where that could not be looked at. */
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

/** Writes a copy into every folder, under its name from the start (a second name of the first copy where
    the file system has them), then flushes the copies and their folders together; false when any could not
    be made durable. */
bool writeJournal (const JournalRecord& record);

/** Writes the first copy's replacement, saying that the run committed, under its temporary name, and adds
    it to the batch that makes the swaps durable: the commit then has only its rename left to flush. */
bool stageCommit (const JournalRecord& record, platformFiles::FlushBatch& batch);

/** Records that the run committed: the staged copy renamed over the first one, and its folder flushed. */
bool commitJournal (JournalRecord& record);

/** Deletes every copy, the first one last; true when none is left. */
bool removeJournal (const JournalRecord& record);

/** The copy of a run's journal in a folder, when it is one this installer wrote for a run that shared
    targets with runTargets: a regular file of this user's that no one else may write, linked no more often
    than the run links its copies, small and shallow enough to parse safely, a whole record of this run
    that names the folder it lies in, and whose targets are runTargets' names, in their order and folders
    (the first target's folder, the VST3 folder, may differ between runs). Anything else is not this
    installer's and is left alone. torn, when given, says whether a file that passes the first of those
    rules is there but cut short (not one whole object). */
std::optional<JournalRecord> readJournal (const juce::File& folder, const juce::String& runId,
                                          const juce::Array<juce::File>& runTargets, bool* torn = nullptr);

/** Deletes a copy of the run's journal that its run left cut short, or its temporary copy: a regular file
    of this user's with one name whose bytes begin as this installer writes that run's record, through its
    run's identifier (or stop before that). A file of the user's given such a name by someone else is not
    the run's, and stays. True when it was deleted. */
bool removeIfCutShortCopy (int folder, const juce::String& name, const juce::String& runId);

/** True when the text nests objects and arrays no deeper than maxDepth: what the parser, which
    recurses, may safely be given. */
bool nestsAtMost (const std::string& text, int maxDepth);

/** True when the folder is there and holds no copy of the run's journal under its name: for the first
    folder, the run had ended (its first copy goes last) or had not yet changed anything. */
bool journalEnded (const juce::File& folder, const juce::String& runId);
} // namespace nativeInstaller
