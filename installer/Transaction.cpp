#include "Transaction.h"
#include "FileDigest.h"
#include "InstallItems.h"
#include "PlatformFiles.h"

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
    : locations (where)
    , files (listed)
    , listener (stepListener)
{
    const auto runId = juce::Uuid().toString();

    for (const auto& item : installItems)
    {
        Change change;
        change.item = &item;
        change.source = stagingFolder.getChildFile (item.source);
        change.target = targetOf (item, locations);
        change.newSibling = change.target.getSiblingFile (change.target.getFileName() + ".new-" + runId);
        change.oldSibling = change.target.getSiblingFile (change.target.getFileName() + ".old-" + runId);

        if (item.executable != nullptr)
            for (const auto& file : files)
                if (file.path == juce::String (item.source) + "/" + item.executable)
                    change.executables.add (item.executable);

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
        const auto target = pathOf (change.target);
        const auto kind = platformFiles::kindOf (target);

        if (kind == platformFiles::Kind::absent)
            continue;

        if (kind == platformFiles::Kind::other)
            return ruleFailure (Step::check, "neither a file, a folder nor a link", textOf (change.target), FailureCause::cannotReplace);

        if (kind == platformFiles::Kind::unknown)
            return ruleFailure (Step::check, "cannot be looked at", textOf (change.target), FailureCause::cannotReplace);

        if (! platformFiles::canReplace (target))
            return ruleFailure (Step::check, "this user cannot move it aside or empty its folders", textOf (change.target),
                                FailureCause::cannotReplace);
    }

    return {};
}

/** Phase 1: a flushed copy of each item beside its target. The files and folders inside are flushed
    as they are written, and the flush of the folder that holds the copy, last, makes them all final
    on the medium. */
Result Transaction::prepare()
{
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

        if (! platformFiles::copyItem (pathOf (change.source), pathOf (change.newSibling)))
            return systemFailure (Step::prepare, "copy", textOf (change.source), textOf (change.newSibling));

        // A target never holds a plug-in without its execute bits.
        for (const auto& path : change.executables)
            if (! platformFiles::addExecuteBits (pathOf (change.newSibling.getChildFile (path))))
                return systemFailure (Step::prepare, "add execute bits", textOf (change.newSibling.getChildFile (path)));

        if (! platformFiles::flushPath (pathOf (parent), true))
            return systemFailure (Step::prepare, "flush", textOf (parent));
    }

    return {};
}

/** Phase 2: each new item takes its target's place; the folders that changed are flushed. */
Result Transaction::swap()
{
    for (auto& change : changes)
    {
        const auto target = textOf (change.target);
        const auto newSibling = textOf (change.newSibling);
        const auto oldSibling = textOf (change.oldSibling);
        const auto kind = platformFiles::kindOf (target.toRawUTF8());
        report (Step::swap, target);

        if (kind == platformFiles::Kind::absent)
        {
            if (! platformFiles::renameItem (newSibling.toRawUTF8(), target.toRawUTF8()))
                return systemFailure (Step::swap, "rename", newSibling, target);

            change.placed = true;
            continue;
        }

        if (kind != platformFiles::Kind::file && kind != platformFiles::Kind::folder && kind != platformFiles::Kind::link)
            return ruleFailure (Step::swap, "neither a file, a folder nor a link", target, FailureCause::cannotReplace);

        const auto exchanged = platformFiles::exchange (newSibling.toRawUTF8(), target.toRawUTF8());

        if (exchanged == platformFiles::Exchange::failed)
            return systemFailure (Step::swap, "exchange", newSibling, target);

        if (exchanged == platformFiles::Exchange::done)
        {
            change.placed = change.oldAtNew = true;

            if (! platformFiles::renameItem (newSibling.toRawUTF8(), oldSibling.toRawUTF8()))
                return systemFailure (Step::swap, "rename", newSibling, oldSibling);

            change.oldAtNew = false;
            change.movedAside = true;
            continue;
        }

        // No atomic exchange on this file system: two renames, the target briefly absent.
        if (! platformFiles::renameItem (target.toRawUTF8(), oldSibling.toRawUTF8()))
            return systemFailure (Step::swap, "rename", target, oldSibling);

        change.movedAside = true;

        if (! platformFiles::renameItem (newSibling.toRawUTF8(), target.toRawUTF8()))
            return systemFailure (Step::swap, "rename", newSibling, target);

        change.placed = true;
    }

    for (const auto& change : changes)
    {
        const auto parent = change.target.getParentDirectory();

        if (! platformFiles::flushPath (pathOf (parent), true))
            return systemFailure (Step::swap, "flush", textOf (parent));
    }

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

Result Transaction::run()
{
    Result result;

    try
    {
        result = prepare();

        if (result)
            result = swap();

        if (result)
            result = verify();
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

    // Backwards: a later target may lie inside an earlier target's folder, or the reverse.
    for (auto change = changes.rbegin(); change != changes.rend(); ++change)
    {
        const auto target = textOf (change->target);
        const auto holder = change->movedAside ? textOf (change->oldSibling)
                            : change->oldAtNew ? textOf (change->newSibling)
                                               : juce::String();

        if (change->placed && holder.isNotEmpty()
            && platformFiles::exchange (holder.toRawUTF8(), target.toRawUTF8()) == platformFiles::Exchange::done)
        {
            // The earlier item is back in one step; the holder now has the new one.
            platformFiles::removeItem (holder.toRawUTF8());
            platformFiles::removeItem (pathOf (change->newSibling));
            continue;
        }

        if (change->placed)
            platformFiles::removeItem (target.toRawUTF8());

        const bool restored = holder.isEmpty() || platformFiles::renameItem (holder.toRawUTF8(), target.toRawUTF8());

        // Never delete the earlier item when it could not go back and still sits under the .new- name.
        if (restored || ! change->oldAtNew)
            platformFiles::removeItem (pathOf (change->newSibling));
    }
}

void Transaction::commit()
{
    report (Step::commit);

    for (const auto& change : changes)
        if (change.movedAside)
            platformFiles::removeItem (pathOf (change.oldSibling));
}
} // namespace nativeInstaller
