#include "Removal.h"
#include "FileContents.h"
#include "FileIdentity.h"
#include "Flushes.h"
#include "Folders.h"
#include "InstallItems.h"
#include "Recovery.h"
#include "Renames.h"

namespace nativeInstaller
{
namespace
{
const char* pathOf (const juce::File& f)
{
    return f.getFullPathName().toRawUTF8();
}
} // namespace

Removal::Removal (const Locations& where, StepListener* stepListener)
    : locations (where)
    , runId (juce::Uuid().toString())
    , listener (stepListener)
{
    for (const auto& item : installItems)
    {
        Change change;
        change.target = targetOf (item, locations);
        change.oldSibling = change.target.getSiblingFile (oldSiblingName (change.target, runId));
        changes.push_back (change);
    }
}

Removal::~Removal()
{
    for (const auto& change : changes)
        if (change.folder >= 0)
            platformFiles::closeFile (change.folder);
}

juce::Array<juce::File> Removal::targetFolders() const
{
    juce::Array<juce::File> folders;

    for (const auto& change : changes)
        folders.addIfNotAlreadyThere (change.target.getParentDirectory());

    return folders;
}

juce::Array<juce::File> Removal::targets() const
{
    juce::Array<juce::File> result;

    for (const auto& change : changes)
        result.add (change.target);

    return result;
}

void Removal::report (Step step, const juce::String& detail) const
{
    if (listener != nullptr)
        listener->stepStarted (step, detail);
}

Result Removal::run()
{
    Result result;

    for (auto& change : changes)
    {
        change.folder = platformFiles::openFolder (pathOf (change.target.getParentDirectory()));

        if (change.folder < 0)
            return systemFailure (Step::prepare, "open folder", change.target.getParentDirectory().getFullPathName());
    }

    // What rollback puts back, and what alone the commit may delete: known before anything changes.
    journal = JournalRecord::plan (runId, targets());

    for (const auto& entry : journal.targets)
    {
        if (entry.earlier.kind == platformFiles::Kind::unknown)
            return ruleFailure (Step::prepare, "cannot be looked at", entry.target.getFullPathName(), FailureCause::cannotReplace);

        anything = anything || entry.earlier.kind != platformFiles::Kind::absent;
    }

    // Nothing there: nothing to record either.
    if (! anything)
        return {};

    try
    {
        report (Step::prepare, "journal " + journalName (runId));
        journalWritten = true;

        if (! writeJournal (journal))
            result = systemFailure (Step::prepare, "write journal", changes.front().target.getSiblingFile (journalName (runId)).getFullPathName());

        for (size_t i = 0; result && i < changes.size(); ++i)
        {
            const auto& change = changes[i];
            const auto& earlier = journal.targets[i].earlier;

            if (earlier.kind == platformFiles::Kind::absent)
                continue;

            report (Step::swap, change.target.getFullPathName());
            const auto name = change.target.getFileName();

            // What goes aside must be what the journal recorded, the one item the commit may delete.
            if (! earlier.sameItem (platformFiles::identityAt (change.folder, name.toRawUTF8())))
                result = ruleFailure (Step::swap, "changed since the journal recorded it", change.target.getFullPathName(),
                                      FailureCause::cannotReplace);
            else if (! platformFiles::renameAt (change.folder, name.toRawUTF8(), change.oldSibling.getFileName().toRawUTF8()))
                result = systemFailure (Step::swap, "rename", change.target.getFullPathName(), change.oldSibling.getFullPathName());
        }

        // The renames and the commit record's bytes are durable before the rename that commits.
        platformFiles::FlushBatch changed;

        for (const auto& folder : targetFolders())
            changed.add (pathOf (folder));

        if (result && ! stageCommit (journal, changed))
            result = systemFailure (Step::swap, "write the commit into", changes.front().target.getParentDirectory().getFullPathName());

        if (result && ! changed.flushAll())
            result = systemFailure (Step::swap, "flush", juce::String::fromUTF8 (changed.failedPath().c_str()));

        // The commit point: from here on, recovery carries this run forward.
        if (result && ! commitJournal (journal))
            result = systemFailure (Step::commit, "record the commit in", changes.front().target.getParentDirectory().getFullPathName());
    }
    catch (...)
    {
        result = ruleFailure (Step::rollback, "an exception left the removal");
    }

    if (result.failed())
    {
        try
        {
            rollback();
        }
        catch (...)
        {
        }
    }

    return result;
}

void Removal::rollback()
{
    report (Step::rollback);

    // Should an item not go back, the journal stays: the next run finishes what this one could not.
    if (journalWritten && rollBack (journal))
        removeJournal (journal);
}

void Removal::commit()
{
    if (! anything)
        return;

    report (Step::commit);

    if (rollForward (journal))
        removeJournal (journal);
}
} // namespace nativeInstaller
