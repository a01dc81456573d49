#pragma once

#include "Failure.h"
#include "Journal.h"

#include <juce_core/juce_core.h>

namespace nativeInstaller
{
/** Finishes what dead runs of this user left, acting on their journals alone: a run that had not
    committed has every target put back to what it held before (earlier items restored, items that did
    not exist removed), a committed one loses its ".old-" copies; then every staging folder in temp
    that is this user's and that no live run holds locked goes. Names that are not this user's, or that
    no journal of this user's names, are left alone. Only call while holding the TargetLock of the
    targets' folders, which proves that no live run owns what lies in them; a dead run's other folders
    are locked here for as long as it is recovered. Fails when a dead run that had not committed could
    not be put back, or shares a folder with a live run: the caller must then change nothing. What a
    committed run left and could not be deleted stays, with its journal, for a later run. */
Result recoverInterruptedRuns (const juce::Array<juce::File>& targets, const juce::File& temp,
                               const juce::String& stagingPrefix, const juce::File& ownStaging);

/** Puts every target of a run back to the item it held before the run, the last target first, never
    leaving a target without a whole item: a placed item is swapped with the earlier one, or, where
    the file system cannot swap, renamed aside before the earlier one is renamed back. Deletes the
    run's copies beside it, and only them: an item of another user's, or one that is not the one recorded,
    under a run's name stays. True when every target holds its earlier item again; else blocking, when
    given, names the first entry in the way. */
bool rollBack (const JournalRecord& record, juce::String* blocking = nullptr);

/** Deletes the earlier items a committed run moved aside, each only when it is the very item the
    journal recorded, unflushed (removeJournal flushes them); true when none of them is left. */
bool rollForward (const JournalRecord& record);

/** The names of a run's copies beside a target: the new item, the earlier one moved aside, and the new
    item's root as it is made, before the journal that records it is written. */
juce::String newSiblingName (const juce::File& target, const juce::String& runId);
juce::String oldSiblingName (const juce::File& target, const juce::String& runId);
juce::String makingSiblingName (const juce::File& target, const juce::String& runId);

/** True when name is stem followed by exactly 32 lower-case hexadecimal digits, the form of the
    names a run gives its staging folder and the siblings of its targets. */
bool isRunName (const juce::String& name, const juce::String& stem);
} // namespace nativeInstaller
