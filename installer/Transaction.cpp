#include "Transaction.h"
#include "Copies.h"
#include "Deletion.h"
#include "FileContents.h"
#include "FileDigest.h"
#include "FileIdentity.h"
#include "Flushes.h"
#include "Folders.h"
#include "InstallItems.h"
#include "OrderedWork.h"
#include "Recovery.h"
#include "Renames.h"
#include "StopSignals.h"
#include "Utf8.h"

#include <cstdlib>

#include <algorithm>
#include <functional>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace nativeInstaller
{
namespace
{
// Each thread holds a read buffer of up to 1 MiB.
constexpr int maxVerificationThreads = 4;

const char* pathOf (const juce::File& f)
{
    return f.getFullPathName().toRawUTF8();
}

juce::String textOf (const juce::File& f)
{
    return f.getFullPathName();
}

/** The very same item: within one run, the device number is that of the item it recorded. */
bool sameOnDevice (const platformFiles::Identity& a, const platformFiles::Identity& b)
{
    return a.sameItem (b) && a.device == b.device;
}

/** Where a path leads once the links of the part of it that exists are followed; the path as it is
    when none of it can be resolved. */
juce::File resolved (const juce::File& file)
{
    juce::String rest;

    for (auto folder = file;; folder = folder.getParentDirectory())
    {
        if (char* real = realpath (pathOf (folder), nullptr))
        {
            const bool readable = isValidUtf8 (real);
            const auto base = juce::File::createFileWithoutCheckingPath (juce::String::fromUTF8 (readable ? real : "/"));
            free (real);

            if (! readable)
                return file;

            return rest.isEmpty() ? base : base.getChildFile (rest);
        }

        if (folder.isRoot())
            return file;

        rest = folder.getFileName() + (rest.isEmpty() ? juce::String() : "/" + rest);
    }
}

/** True when the path lies inside the other, or is it, by their text or where their links lead. */
bool liesWithin (const juce::File& inner, const juce::File& outer)
{
    const auto within = [] (const juce::File& a, const juce::File& b)
    { return a == b || a.isAChildOf (b); };

    return within (inner, outer) || within (resolved (inner), resolved (outer));
}
} // namespace

Transaction::Transaction (const LiveFolder& stagingFolder, const Locations& where, const std::vector<ListedFile>& listed,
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
        change.source = stagingFolder.getFile().getChildFile (item.source);
        change.target = targetOf (item, locations);
        change.newSibling = change.target.getSiblingFile (newSiblingName (change.target, runId));
        change.oldSibling = change.target.getSiblingFile (oldSiblingName (change.target, runId));
        change.makingSibling = change.target.getSiblingFile (makingSiblingName (change.target, runId));
        changes.push_back (change);
    }

    // One pass over the files: the changes are in the items' order.
    for (const auto& file : files)
    {
        auto& change = changes[(size_t) itemOf (file.path)];
        const auto prefixLength = (int) strlen (change.item->source) + 1;
        change.files.push_back ({ change.item->isFolder ? file.path.substring (prefixLength).toStdString() : std::string(),
                                  isExecutablePath (file.path) });
        change.listed.push_back (&file);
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

Result checkReplaceable (const juce::Array<juce::File>& targets, const juce::File& home)
{
    for (const auto& target : targets)
    {
        // Replacing such a target would move the whole home folder aside.
        if (target == home || home.isAChildOf (target))
            return ruleFailure (Step::check, "the home folder lies inside this target", textOf (target), FailureCause::cannotReplace);

        // Another target inside this one (a VST3 folder chosen inside the instructions) would be moved
        // aside with this one's earlier copy, and the journal beside it too: such a run can never pass
        // the check after placement, and a kill on the way leaves the earlier copies mixed.
        for (const auto& inner : targets)
            if (&inner != &target && liesWithin (inner, target))
                return ruleFailure (Step::check, "this target lies inside the target " + textOf (target), textOf (inner));

        const auto kind = platformFiles::kindOf (pathOf (target));

        if (kind == platformFiles::Kind::absent)
            continue;

        if (kind == platformFiles::Kind::other)
            return ruleFailure (Step::check, "neither a file, a folder nor a link", textOf (target), FailureCause::cannotReplace);

        if (kind == platformFiles::Kind::unknown)
            return ruleFailure (Step::check, "cannot be looked at", textOf (target), FailureCause::cannotReplace);

        // Planted in a folder that others can write too: never moved aside, let alone deleted.
        if (const int folder = platformFiles::openFolder (pathOf (target.getParentDirectory())); folder >= 0)
        {
            const auto item = platformFiles::identityAt (folder, target.getFileName().toRawUTF8());
            platformFiles::closeFile (folder);

            if (! platformFiles::ownedByUser (item))
                return ruleFailure (Step::check, "another user's item is where this one goes", textOf (target),
                                    FailureCause::cannotReplace);
        }

        if (! platformFiles::canReplace (pathOf (target)))
            return ruleFailure (Step::check, "this user cannot move it aside or empty its folders", textOf (target),
                                FailureCause::cannotReplace);
    }

    return {};
}

Result Transaction::checkTargets() const
{
    return checkReplaceable (targets(), locations.home);
}

/** Before the journal: the empty root of each copy, made under a name of its own, and its identity in
    the journal, which thereby binds the run's copies: recovery deletes a copy only when it is the very
    item made here. Under its .new- name a copy is thus never without a journal that knows it; an empty
    root that a kill leaves with no journal is removed by the next run. */
Result Transaction::makeCopyRoots()
{
    for (auto& change : changes)
    {
        if (change.files.empty())
            return payloadFailure (Step::prepare, "the payload holds nothing of this item", change.item->source);

        if (change.target == locations.home)
            return ruleFailure (Step::prepare, "a target may not be the home folder", textOf (change.target));

        change.placed = platformFiles::makeCopyRoot (change.folder, change.makingSibling.getFileName().toRawUTF8(), change.item->isFolder);
        journal.targets[(size_t) (&change - changes.data())].copy = change.placed;

        if (change.placed.kind == platformFiles::Kind::unknown)
            return systemFailure (Step::prepare, "make the copy", textOf (change.makingSibling));
    }

    return {};
}

/** Phase 1: each copy under its .new- name, filled through the descriptor of the very root the journal
    recorded; then every file and folder written, and the folders that hold the copies, flushed together
    before anything is swapped in. */
Result Transaction::prepare()
{
    platformFiles::FlushBatch written;

    for (auto& change : changes)
    {
        report (Step::prepare, textOf (change.newSibling));
        const auto newName = change.newSibling.getFileName();

        // Exclusive: another user's entry at the name is never replaced, the run fails and names it.
        if (! platformFiles::renameAtExclusive (change.folder, change.makingSibling.getFileName().toRawUTF8(), newName.toRawUTF8()))
            return systemFailure (Step::prepare, "rename", textOf (change.makingSibling), textOf (change.newSibling));

        // Exactly the manifest's files, from staging's descriptor into the root made, opened again under
        // its new name and proved to be it: neither name is looked up again, and nothing else found in
        // staging goes along.
        const int root = platformFiles::openCopyRoot (change.folder, newName.toRawUTF8(), change.item->isFolder, change.placed);

        if (root < 0
            || ! platformFiles::copyListed (staging.getDescriptor(), change.item->source, root, change.item->isFolder,
                                            change.files, written, pathOf (change.newSibling)))
            return systemFailure (Step::prepare, "copy", textOf (change.source), textOf (change.newSibling));
    }

    // Each folder once all its copies are in it: one that holds two targets is flushed once.
    for (const auto& change : changes)
        written.addDuplicate (change.folder, pathOf (change.target.getParentDirectory()));

    // Nothing reads the staged files from here on. Gone before the flush, their bytes are never
    // written out: a flush of the whole file system would otherwise write them too where TMPDIR
    // shares it with the targets.
    staging.remove();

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
        const auto atTarget = platformFiles::identityAt (change.folder, target.toRawUTF8());
        const auto kind = atTarget.kind;
        const auto& earlier = journal.targets[(size_t) (&change - changes.data())].earlier;
        report (Step::swap, textOf (change.target));

        // What goes aside must be what the journal recorded, the one item a later run may put back or
        // delete: in a folder others can write, the name may hold something else by now.
        if (kind != earlier.kind || (kind != platformFiles::Kind::absent && ! earlier.sameItem (atTarget)))
            return ruleFailure (Step::swap, "changed since the journal recorded it", textOf (change.target), FailureCause::cannotReplace);

        // Another user who can write the folder may have put something else at the copy's name; the
        // check after placement proves what was placed, this keeps it from being placed at all.
        if (! sameOnDevice (platformFiles::identityAt (change.folder, newSibling.toRawUTF8()), change.placed))
            return ruleFailure (Step::swap, "the copy beside the target is not the one this run made", textOf (change.newSibling),
                                FailureCause::cannotReplace);

        if (kind == platformFiles::Kind::absent)
        {
            // Exclusive: an item planted since the check is never replaced, the run fails instead.
            if (! platformFiles::renameAtExclusive (change.folder, newSibling.toRawUTF8(), target.toRawUTF8()))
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

/** Phase 3: every installed item against the manifest, and the execute bits. Each file is opened and
    its identity checked here, in order; reading and hashing it is a job for the work's threads. */
Result Transaction::verify() const
{
    report (Step::verify, juce::String ((int) files.size()) + " files");
    OrderedWork work (Step::verify, files.size(), maxVerificationThreads);

    for (const auto& change : changes)
    {
        if (work.failed())
            break;

        if (auto r = verifyItem (change, work); r.failed())
        {
            work.fail (r);
            break;
        }
    }

    // Every thread ends here, before a failure's rollback.
    return work.finish();
}

namespace
{
/** An installed file, opened by openFileAt, against its digest: this user's, and a plug-in with its
    execute bits. Closes the descriptor. The file's path is made only for a failure: parsing it for
    every file of a large payload costs more than hashing a small one. */
template <typename PathOf>
Result checkInstalledFile (const platformFiles::OpenedFile& file, const juce::String& digest, bool executable,
                           const PathOf& installed)
{
    // An unreadable file, a link or a FIFO gives no digest, which never equals a manifest's 64 digits.
    const auto taken = file.fd >= 0 ? sha256OfDescriptor (file.fd) : std::string();

    if (file.fd >= 0)
        platformFiles::closeFile (file.fd);

    if (taken.size() != (size_t) digest.getNumBytesAsUTF8() || taken != digest.toRawUTF8())
        return ruleFailure (Step::verify, "installed file differs from the manifest", textOf (installed()));

    if (! platformFiles::ownedByUser (file.identity))
        return ruleFailure (Step::verify, "installed file is another user's", textOf (installed()));

    if (executable && (file.mode & 0111) != 0111)
        return ruleFailure (Step::verify, "installed executable lacks its execute bits", textOf (installed()));

    return {};
}

/** What an abandoned check still does: the file it opened is closed. */
Result closeOpened (const platformFiles::OpenedFile& file)
{
    if (file.fd >= 0)
        platformFiles::closeFile (file.fd);

    return {};
}
} // namespace

/** The placed item, read through the target's open folder and never through a link: the copy this run
    made, holding exactly the files the manifest lists (and the folders on their way), nothing else.
    Each file's check goes to the work; a failure of the walk itself is returned. */
Result Transaction::verifyItem (const Change& change, OrderedWork& work) const
{
    const auto parent = change.target.getParentDirectory();
    const auto name = change.target.getFileName();

    // The target's path still leads to the folder the run swapped in: a target folder moved aside with
    // an earlier item (a VST3 folder inside the instructions) took the placed item with it.
    const int named = platformFiles::openFolder (pathOf (parent));
    const auto atPath = named >= 0 ? platformFiles::identityOf (named) : platformFiles::Identity();

    if (named >= 0)
        platformFiles::closeFile (named);

    if (! sameOnDevice (atPath, platformFiles::identityOf (change.folder)))
        return ruleFailure (Step::verify, "the folder that holds it is no longer at its place", textOf (parent));

    if (! change.item->isFolder)
    {
        const auto& file = change.files.front();
        const auto opened = platformFiles::openFileAt (change.folder, name.toRawUTF8());

        // Swapped between the look and the open: not the file placed.
        if (opened.fd >= 0 && ! sameOnDevice (opened.identity, change.placed))
        {
            platformFiles::closeFile (opened.fd);
            return ruleFailure (Step::verify, "the item at the target is not the copy this run placed", textOf (change.target));
        }

        work.add ([opened, &change, executable = file.executable] (int, bool abandoned) -> Result
                  {
                      if (abandoned)
                          return closeOpened (opened);

                      return checkInstalledFile (opened, change.listed.front()->sha256, executable, [&]
                                                 { return change.target; }); });
        return {};
    }

    // Each listed file by its path inside the item, and the folders on their way.
    std::unordered_map<std::string, size_t> expected;
    std::unordered_set<std::string> folders;
    expected.reserve (change.files.size());

    for (size_t i = 0; i < change.files.size(); ++i)
    {
        const auto& relative = change.files[i].path;
        expected.emplace (relative, i);

        for (auto slash = relative.find ('/'); slash != std::string::npos; slash = relative.find ('/', slash + 1))
            folders.insert (relative.substr (0, slash));
    }

    const auto installedAt = [&change] (const std::string& relative)
    { return change.target.getChildFile (juce::String::fromUTF8 (relative.c_str())); };

    const int root = platformFiles::openFolderAt (change.folder, name.toRawUTF8());

    if (root < 0 || ! sameOnDevice (platformFiles::identityOf (root), change.placed))
    {
        if (root >= 0)
            platformFiles::closeFile (root);

        return ruleFailure (Step::verify, "the item at the target is not the copy this run placed", textOf (change.target));
    }

    std::vector<bool> seen (change.files.size(), false);

    // Only the folders the manifest implies are entered, so the walk is as deep as the payload.
    std::function<Result (int, const std::string&)> walk = [&] (int folder, const std::string& at) -> Result
    {
        std::vector<std::string> names;

        if (! platformFiles::listNamesAt (folder, names))
            return systemFailure (Step::verify, "list", textOf (installedAt (at)));

        std::sort (names.begin(), names.end());
        std::string relative;

        for (const auto& entry : names)
        {
            // An earlier file failed: nothing found from here on is reported.
            if (work.failed())
                return {};

            relative.assign (at);

            if (! at.empty())
                relative += '/';

            relative += entry;
            const auto installed = [&]
            { return installedAt (relative); };

            if (const auto file = expected.find (relative); file != expected.end())
            {
                seen[file->second] = true;
                // Outlives this walk: it holds only what verify() keeps.
                work.add ([opened = platformFiles::openFileAt (folder, entry.c_str()), &change, index = file->second] (int, bool abandoned) -> Result
                          {
                              if (abandoned)
                                  return closeOpened (opened);

                              return checkInstalledFile (opened, change.listed[index]->sha256, change.files[index].executable, [&]
                                                         { return change.target.getChildFile (juce::String::fromUTF8 (change.files[index].path.c_str())); }); });
            }
            else if (folders.count (relative) != 0)
            {
                const int inner = platformFiles::openFolderAt (folder, entry.c_str());

                if (inner < 0 || ! platformFiles::ownedByUser (platformFiles::identityOf (inner)))
                {
                    if (inner >= 0)
                        platformFiles::closeFile (inner);

                    return ruleFailure (Step::verify, "installed folder is not a folder of this user's", textOf (installed()));
                }

                const auto r = walk (inner, relative);
                platformFiles::closeFile (inner);

                if (r.failed())
                    return r;
            }
            else
            {
                return ruleFailure (Step::verify, "installed item holds an entry the manifest does not list", textOf (installed()));
            }
        }

        return {};
    };

    auto result = walk (root, {});
    platformFiles::closeFile (root);

    if (work.failed())
        return result;

    for (size_t i = 0; result && i < seen.size(); ++i)
        if (! seen[i])
            result = ruleFailure (Step::verify, "installed file differs from the manifest", textOf (installedAt (change.files[i].path)));

    return result;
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

            // What rollback puts back, and what alone it may delete: it must be known before anything changes.
            for (const auto& entry : journal.targets)
                if (result && entry.earlier.kind == platformFiles::Kind::unknown)
                    result = ruleFailure (Step::prepare, "cannot be looked at", textOf (entry.target), FailureCause::cannotReplace);

            // From here on a failure has something to put back: the copies' roots at least.
            journalWritten = ! result.failed();

            if (result)
                result = makeCopyRoots();

            // Until the journal, a stop signal still ends the run with nothing changed: only the empty
            // roots, which go with the rollback.
            if (result && stopRequested())
                result = ruleFailure (Step::prepare, "stopped by a signal");

            if (result && ! writeJournal (journal))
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
