#include "Recovery.h"
#include "PlatformFiles.h"
#include "FolderLocks.h"

#include <cerrno>
#include <dirent.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace nativeInstaller
{
namespace
{
constexpr int identifierLength = 32;

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    if (auto* listing = opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (const auto* entry = readdir (listing))
            names.add (juce::String::fromUTF8 (entry->d_name));

        closedir (listing);
    }

    names.sort (false);
    return names;
}

const char* pathOf (const juce::File& f)
{
    return f.getFullPathName().toRawUTF8();
}

/** An open folder, closed on every way out. */
struct OpenFolder
{
    explicit OpenFolder (const juce::File& folder)
        : fd (platformFiles::openFolder (pathOf (folder)))
    {
    }

    ~OpenFolder()
    {
        if (fd >= 0)
            platformFiles::closeFile (fd);
    }

    const int fd;

    JUCE_DECLARE_NON_COPYABLE (OpenFolder)
};

/** Deletes a sibling of the run's if it is this user's; one of another user's stays, and fails. */
bool removeOwn (int folder, const juce::String& name)
{
    const auto item = platformFiles::identityAt (folder, name.toRawUTF8());

    if (item.kind == platformFiles::Kind::absent)
        return true;

    return platformFiles::ownedByUser (item) && platformFiles::removeAt (folder, name.toRawUTF8());
}

bool backTarget (const JournalTarget& entry, const juce::String& runId)
{
    const OpenFolder folder (entry.target.getParentDirectory());

    if (folder.fd < 0)
        return entry.earlier.kind == platformFiles::Kind::absent && errno == ENOENT;

    const auto target = entry.target.getFileName();
    const auto newName = newSiblingName (entry.target, runId);
    const auto oldName = oldSiblingName (entry.target, runId);
    const auto atTarget = platformFiles::identityAt (folder.fd, target.toRawUTF8());
    const bool targetPresent = atTarget.kind != platformFiles::Kind::absent;
    bool ok = true;

    if (atTarget.kind == platformFiles::Kind::unknown)
        return false;

    if (entry.earlier.kind == platformFiles::Kind::absent)
    {
        // Nothing was there: what is there now is the run's, and goes aside first, so that a kill
        // midway never leaves part of an item at the target.
        ok = removeOwn (folder.fd, newName) && removeOwn (folder.fd, oldName);

        if (ok && targetPresent)
            ok = platformFiles::ownedByUser (atTarget)
                 && platformFiles::renameAt (folder.fd, target.toRawUTF8(), newName.toRawUTF8())
                 && platformFiles::removeAt (folder.fd, newName.toRawUTF8());
    }
    else if (entry.earlier.sameItem (atTarget))
    {
        ok = removeOwn (folder.fd, newName) && removeOwn (folder.fd, oldName);
    }
    else
    {
        // The earlier item is aside under one of the run's names: found by its identity, which renames keep.
        const bool atOld = entry.earlier.sameItem (platformFiles::identityAt (folder.fd, oldName.toRawUTF8()));
        const bool atNew = ! atOld && entry.earlier.sameItem (platformFiles::identityAt (folder.fd, newName.toRawUTF8()));

        if (! atOld && ! atNew)
        {
            // Not found (the item was changed by hand, or the file system numbers its items afresh
            // after a restart): which copy is which cannot be told, so none is deleted. The target
            // keeps a whole item, a copy aside when it has none.
            if (! targetPresent)
            {
                const auto atOldName = platformFiles::identityAt (folder.fd, oldName.toRawUTF8());
                const auto& aside = atOldName.kind != platformFiles::Kind::absent ? oldName : newName;

                if (platformFiles::ownedByUser (platformFiles::identityAt (folder.fd, aside.toRawUTF8())))
                    platformFiles::renameAt (folder.fd, aside.toRawUTF8(), target.toRawUTF8());
            }
        }
        else
        {
            const auto& holder = atOld ? oldName : newName;
            const auto& other = atOld ? newName : oldName;
            ok = removeOwn (folder.fd, other);

            if (ok && ! targetPresent)
                ok = platformFiles::renameAt (folder.fd, holder.toRawUTF8(), target.toRawUTF8());
            else if (ok && ! platformFiles::ownedByUser (atTarget))
                ok = false;
            else if (ok)
            {
                const auto exchanged = platformFiles::exchangeAt (folder.fd, holder.toRawUTF8(), target.toRawUTF8());

                if (exchanged == platformFiles::Exchange::unsupported)
                {
                    // Never deleted in place: the placed item goes aside whole, then the earlier one comes back.
                    ok = platformFiles::renameAt (folder.fd, target.toRawUTF8(), other.toRawUTF8())
                         && platformFiles::renameAt (folder.fd, holder.toRawUTF8(), target.toRawUTF8());
                }
                else
                {
                    ok = exchanged == platformFiles::Exchange::done;
                }
            }

            ok = ok && removeOwn (folder.fd, newName) && removeOwn (folder.fd, oldName);
        }
    }

    return platformFiles::flushFolder (folder.fd) && ok;
}

bool forwardTarget (const JournalTarget& entry, const juce::String& runId)
{
    const OpenFolder folder (entry.target.getParentDirectory());

    if (folder.fd < 0)
        return false;

    // Not flushed: the run committed, so a deletion that a power cut undoes only leaves its own name for
    // a later run; recovery never takes a committed run back (its first copy says so, or is gone).
    return removeOwn (folder.fd, oldSiblingName (entry.target, runId))
           && removeOwn (folder.fd, newSiblingName (entry.target, runId));
}

struct FolderIdentity
{
    dev_t device;
    ino_t inode;

    bool operator<(const FolderIdentity& other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

std::optional<FolderIdentity> identityOf (const juce::File& folder)
{
    struct stat info;

    if (stat (pathOf (folder), &info) != 0 || ! S_ISDIR (info.st_mode))
        return std::nullopt;

    return FolderIdentity{ info.st_dev, info.st_ino };
}

/** Locks held on a dead run's folders that this run does not hold already, for as long as it lives. */
struct ExtraLocks
{
    ~ExtraLocks()
    {
        for (auto fd : descriptors)
            close (fd);
    }

    /** False when one of them is held by a live run, or cannot be opened (it may be gone: then fine). */
    bool take (const juce::Array<juce::File>& folders, const std::set<FolderIdentity>& held)
    {
        for (const auto& folder : folders)
        {
            const auto identity = identityOf (folder);

            if (! identity.has_value() || held.count (*identity) != 0)
                continue;

            const int fd = openFolderForLock (folder, true);

            if (fd < 0)
                continue;

            descriptors.push_back (fd);

            if (! tryLock (fd))
                return false;
        }

        return true;
    }

    std::vector<int> descriptors;
};

Result recoverRun (const juce::String& runId, const JournalRecord& found, const juce::File& where,
                   const std::set<FolderIdentity>& held)
{
    const auto journal = where.getChildFile (journalName (runId)).getFullPathName();
    ExtraLocks locks;

    if (! locks.take (found.folders(), held))
        return ruleFailure (Step::recovery, "a dead run's folder is held by a live run", journal,
                            FailureCause::anotherInstallation);

    // Whether it committed is said by the first folder's copy alone, the one that commit rewrites. With
    // that copy gone from a folder that is there, the run had ended (its first copy goes last) or not yet
    // changed anything: a copy elsewhere that a power cut brought back must not take a committed
    // install back, and going forward deletes only the run's own names.
    const auto first = readJournal (found.folders().getFirst(), runId);
    const auto& record = first.has_value() ? *first : found;

    if (record.committed || (! first.has_value() && journalEnded (found.folders().getFirst(), runId)))
    {
        // Its targets are whole and new: what could not be deleted now waits for a later run, whose
        // own install it cannot harm, since going forward never touches a target.
        if (rollForward (record))
            removeJournal (record);

        return {};
    }

    // Going back later would undo this run's install: a run that cannot be put back stops this one.
    if (! rollBack (record) || ! removeJournal (record))
        return ruleFailure (Step::recovery, "a dead run's targets could not be put back", journal, FailureCause::cannotReplace);

    return {};
}

void removeDeadStaging (const juce::File& temp, const juce::String& prefix, const juce::File& ownStaging)
{
    const OpenFolder tempFolder (temp);

    if (tempFolder.fd < 0)
        return;

    for (const auto& child : namesIn (temp))
    {
        const auto folder = temp.getChildFile (child);

        if (! isRunName (child, prefix) || folder == ownStaging)
            continue;

        // The temporary folder may be shared: only this user's folders, and only those that no
        // live run (of this home or another) holds locked.
        const int descriptor = openFolderForLock (folder, false);

        if (descriptor < 0)
            continue;

        struct stat info;

        if (fstat (descriptor, &info) == 0 && info.st_uid == geteuid() && tryLock (descriptor))
            platformFiles::removeAt (tempFolder.fd, child.toRawUTF8());

        close (descriptor);
    }
}
} // namespace

juce::String newSiblingName (const juce::File& target, const juce::String& runId)
{
    return target.getFileName() + ".new-" + runId;
}

juce::String oldSiblingName (const juce::File& target, const juce::String& runId)
{
    return target.getFileName() + ".old-" + runId;
}

bool isRunName (const juce::String& name, const juce::String& stem)
{
    if (! name.startsWith (stem) || name.length() != stem.length() + identifierLength)
        return false;

    for (auto c : name.substring (stem.length()))
        if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;

    return true;
}

bool rollBack (const JournalRecord& record)
{
    bool ok = true;

    // Backwards: a later target may lie inside an earlier target's folder, or the reverse.
    for (auto entry = record.targets.rbegin(); entry != record.targets.rend(); ++entry)
        ok = backTarget (*entry, record.runId) && ok;

    return ok;
}

bool rollForward (const JournalRecord& record)
{
    bool ok = true;

    for (const auto& entry : record.targets)
        ok = forwardTarget (entry, record.runId) && ok;

    return ok;
}

Result recoverInterruptedRuns (const juce::Array<juce::File>& targets, const juce::File& temp,
                               const juce::String& stagingPrefix, const juce::File& ownStaging)
{
    juce::Array<juce::File> folders;
    std::set<FolderIdentity> held;

    for (const auto& target : targets)
    {
        folders.addIfNotAlreadyThere (target.getParentDirectory());

        if (const auto identity = identityOf (target.getParentDirectory()))
            held.insert (*identity);
    }

    Result result;
    juce::StringArray recovered;

    for (const auto& folder : folders)
    {
        const OpenFolder open (folder);

        for (const auto& child : namesIn (folder))
        {
            // A copy being written when its run died is never read; its run made no change yet, or
            // has a whole copy elsewhere.
            if (child.endsWith (journalTempSuffix) && isRunName (child.dropLastCharacters (journalTempSuffix.length()), journalStem))
            {
                if (open.fd >= 0)
                    removeOwn (open.fd, child);

                continue;
            }

            if (! isRunName (child, journalStem))
                continue;

            const auto runId = child.substring (journalStem.length());

            if (recovered.contains (runId))
                continue;

            bool torn = false;
            const auto record = readJournal (folder, runId, &torn);

            // Not this user's or not a journal: left alone, and nothing of its names is touched. One of
            // this user's cut short was being written when its run died, before that run changed anything.
            if (! record.has_value())
            {
                if (torn && open.fd >= 0)
                    removeOwn (open.fd, child);

                continue;
            }

            recovered.add (runId);

            if (auto r = recoverRun (runId, *record, folder, held); r.failed() && ! result.failed())
                result = r;
        }
    }

    removeDeadStaging (temp, stagingPrefix, ownStaging);
    return result;
}
} // namespace nativeInstaller
