#include "Transaction.h"
#include "FileDigest.h"
#include "InstallItems.h"
#include "PlatformFiles.h"
#include "Recovery.h"

namespace nativeInstaller
{
namespace
{
const char* pathOf (const juce::File& f)
{
    return f.getFullPathName().toRawUTF8();
}

juce::String textOf (const juce::File& f)
{
    return f.getFullPathName();
}
} // namespace

Transaction::Transaction (const juce::File& stagingFolder, const Locations& where, const std::vector<ListedFile>& listed,
                          StepListener* stepListener)
    : staging (stagingFolder)
    , locations (where)
    , runId (juce::Uuid().toString())
    , files (listed)
    , listener (stepListener)
{
    for (const auto& item : installItems)
    {
        Change change;
        change.item = &item;
        change.source = stagingFolder.getChildFile (item.source);
        change.target = targetOf (item, locations);
        change.newSibling = change.target.getSiblingFile (newSiblingName (change.target, runId));
        change.oldSibling = change.target.getSiblingFile (oldSiblingName (change.target, runId));

        if (item.executable != nullptr)
        {
            const auto executable = juce::String (item.source) + "/" + item.executable;

            for (const auto& file : files)
                if (file.path == executable)
                    change.executables.add (item.executable);
        }

        changes.push_back (change);
    }
}

juce::Array<juce::File> Transaction::targetFolders() const
{
    juce::Array<juce::File> folders;

    for (const auto folder : { TargetFolder::vst3, TargetFolder::components, TargetFolder::support })
        folders.add (targetFolderOf (folder, locations));

    return folders;
}

juce::Array<juce::File> Transaction::targets() const
{
    juce::Array<juce::File> result;

    for (const auto& change : changes)
        result.add (change.target);

    return result;
}

void Transaction::report (Step step, const juce::String& detail) const
{
    if (listener != nullptr)
        listener->stepStarted (step, detail);
}

Result Transaction::checkTargets() const
{
    for (const auto& change : changes)
    {
        // Replacing such a target would move the whole home folder aside.
        if (change.target == locations.home || locations.home.isAChildOf (change.target))
            return ruleFailure (Step::check, "the home folder lies inside this target", textOf (change.target),
                                FailureCause::cannotReplace);

        const auto target = pathOf (change.target);
        const auto kind = platformFiles::kindOf (target);

        if (kind == platformFiles::Kind::absent)
            continue;

        if (kind == platformFiles::Kind::other)
            return ruleFailure (Step::check, "neither a file, a folder nor a link", textOf (change.target), FailureCause::cannotReplace);

        if (kind == platformFiles::Kind::unknown)
            return ruleFailure (Step::check, "cannot be looked at", textOf (change.target), FailureCause::cannotReplace);

        // Planted in a folder that others can write too: never moved aside, let alone deleted.
        if (const int folder = platformFiles::openFolder (pathOf (change.target.getParentDirectory())); folder >= 0)
        {
            const auto item = platformFiles::identityAt (folder, change.target.getFileName().toRawUTF8());
            platformFiles::closeFile (folder);

            if (! platformFiles::ownedByUser (item))
                return ruleFailure (Step::check, "another user's item is where this one goes", textOf (change.target),
                                    FailureCause::cannotReplace);
        }

        if (! platformFiles::canReplace (target))
            return ruleFailure (Step::check, "this user cannot move it aside or empty its folders", textOf (change.target),
                                FailureCause::cannotReplace);
    }

    return {};
}

/** Phase 1: a copy of each item beside its target, then every file and folder written, and the folders
    that hold the copies, flushed together before anything is swapped in. */
Result Transaction::prepare()
{
    platformFiles::FlushBatch written;

    for (auto& change : changes)
    {
        const auto parent = change.target.getParentDirectory();
        report (Step::prepare, textOf (change.newSibling));

        if (platformFiles::kindOf (pathOf (change.source)) == platformFiles::Kind::absent)
            return payloadFailure (Step::prepare, "the payload holds nothing of this item", change.item->source);

        if (change.target == locations.home)
            return ruleFailure (Step::prepare, "a target may not be the home folder", textOf (change.target));

        if (! platformFiles::makeFolders (pathOf (parent), true))
            return systemFailure (Step::prepare, "make folder", textOf (parent));

        if (! platformFiles::copyItem (pathOf (change.source), pathOf (change.newSibling), &written))
            return systemFailure (Step::prepare, "copy", textOf (change.source), textOf (change.newSibling));

        // A target never holds a plug-in without its execute bits.
        for (const auto& path : change.executables)
            if (! platformFiles::addExecuteBits (pathOf (change.newSibling.getChildFile (path)), &written))
                return systemFailure (Step::prepare, "add execute bits", textOf (change.newSibling.getChildFile (path)));

        written.add (pathOf (parent));
    }

    // Nothing reads the staged files from here on. Gone before the flush, their bytes are never
    // written out: a flush of the whole file system would otherwise write them too where TMPDIR
    // shares it with the targets.
    platformFiles::removeItem (pathOf (staging));

    report (Step::prepare, "flush");

    if (! written.flushAll())
        return systemFailure (Step::prepare, "flush", juce::String::fromUTF8 (written.failedPath().c_str()));

    return {};
}

/** Phase 2: each new item takes its target's place; the folders that changed are flushed. Every
    step is a rename within the target's open folder, so each target holds a whole item throughout,
    and where the earlier item is is found again by the journal's identity of it. */
Result Transaction::swap()
{
    for (auto& change : changes)
    {
        const auto target = change.target.getFileName();
        const auto newSibling = change.newSibling.getFileName();
        const auto oldSibling = change.oldSibling.getFileName();
        const auto kind = platformFiles::identityAt (change.folder, target.toRawUTF8()).kind;
        report (Step::swap, textOf (change.target));

        if (kind == platformFiles::Kind::absent)
        {
            if (! platformFiles::renameAt (change.folder, newSibling.toRawUTF8(), target.toRawUTF8()))
                return systemFailure (Step::swap, "rename", textOf (change.newSibling), textOf (change.target));

            continue;
        }

        if (kind != platformFiles::Kind::file && kind != platformFiles::Kind::folder && kind != platformFiles::Kind::link)
            return ruleFailure (Step::swap, "neither a file, a folder nor a link", textOf (change.target), FailureCause::cannotReplace);

        const auto exchanged = platformFiles::exchangeAt (change.folder, newSibling.toRawUTF8(), target.toRawUTF8());

        if (exchanged == platformFiles::Exchange::failed)
            return systemFailure (Step::swap, "exchange", textOf (change.newSibling), textOf (change.target));

        if (exchanged == platformFiles::Exchange::done)
        {
            if (! platformFiles::renameAt (change.folder, newSibling.toRawUTF8(), oldSibling.toRawUTF8()))
                return systemFailure (Step::swap, "rename", textOf (change.newSibling), textOf (change.oldSibling));

            continue;
        }

        // No atomic exchange on this file system: two renames, the target briefly absent.
        if (! platformFiles::renameAt (change.folder, target.toRawUTF8(), oldSibling.toRawUTF8()))
            return systemFailure (Step::swap, "rename", textOf (change.target), textOf (change.oldSibling));

        if (! platformFiles::renameAt (change.folder, newSibling.toRawUTF8(), target.toRawUTF8()))
            return systemFailure (Step::swap, "rename", textOf (change.newSibling), textOf (change.target));
    }

    // Each folder once, however many targets it holds. The commit record rides along: flushed here,
    // its bytes are durable before the rename that commits, which then costs one flush of its own.
    platformFiles::FlushBatch changed;

    for (const auto& change : changes)
        changed.add (pathOf (change.target.getParentDirectory()));

    if (! stageCommit (journal, changed))
        return systemFailure (Step::swap, "write the commit into", textOf (changes.front().target.getSiblingFile (journalName (runId) + journalTempSuffix)));

    if (! changed.flushAll())
        return systemFailure (Step::swap, "flush", juce::String::fromUTF8 (changed.failedPath().c_str()));

    return {};
}

/** Phase 3: every installed file against the manifest, and the execute bits. */
Result Transaction::verify() const
{
    report (Step::verify, juce::String ((int) files.size()) + " files");

    for (const auto& file : files)
    {
        const auto index = itemOf (file.path);
        const auto installed = installedFileOf (installItems[index], file.path, locations);

        // An unreadable file gives an empty digest, which never equals a manifest's 64 digits.
        if (sha256OfFile (installed) != file.sha256)
            return ruleFailure (Step::verify, "installed file differs from the manifest", textOf (installed));

        if (isExecutablePath (file.path) && ! platformFiles::hasExecuteBits (pathOf (installed)))
            return ruleFailure (Step::verify, "installed executable lacks its execute bits", textOf (installed));
    }

    return {};
}

Result Transaction::openFolders()
{
    for (auto& change : changes)
    {
        const auto parent = change.target.getParentDirectory();
        change.folder = platformFiles::openFolder (pathOf (parent));

        if (change.folder < 0)
            return systemFailure (Step::prepare, "open folder", textOf (parent));
    }

    return {};
}

Transaction::~Transaction()
{
    for (const auto& change : changes)
        if (change.folder >= 0)
            platformFiles::closeFile (change.folder);
}

Result Transaction::run()
{
    Result result;

    try
    {
        result = openFolders();

        // Before the first change outside staging: what this run is about to change, durably, so
        // that a later run can put every target back should this one die.
        if (result)
        {
            report (Step::prepare, "journal " + journalName (runId));
            journal = JournalRecord::plan (runId, targets());
            journalWritten = true;

            if (! writeJournal (journal))
                result = systemFailure (Step::prepare, "write journal", textOf (changes.front().target.getSiblingFile (journalName (runId))));
        }

        if (result)
            result = prepare();

        if (result)
            result = swap();

        if (result)
            result = verify();

        // The commit point: from here on, recovery carries this run forward.
        if (result && ! commitJournal (journal))
            result = systemFailure (Step::commit, "record the commit in", textOf (changes.front().target.getSiblingFile (journalName (runId))));
    }
    catch (...)
    {
        result = ruleFailure (Step::rollback, "an exception left the transaction");
    }

    if (result.failed())
    {
        // Half-swapped targets must go back even when something throws.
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

void Transaction::rollback()
{
    report (Step::rollback);

    // Should a target not go back, the journal stays: the next run finishes what this one could not.
    if (journalWritten && rollBack (journal))
        removeJournal (journal);
}

void Transaction::commit()
{
    report (Step::commit);

    // The earlier items first: while any is left, the journal that says this run committed is too.
    if (rollForward (journal))
        removeJournal (journal);
}
} // namespace nativeInstaller
