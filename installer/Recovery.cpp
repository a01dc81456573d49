#include "Recovery.h"
#include "Copies.h"
#include "Deletion.h"
#include "FileContents.h"
#include "FileIdentity.h"
#include "Flushes.h"
#include "FolderLocks.h"
#include "Folders.h"
#include "Renames.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace nativeInstaller
{
namespace
{
constexpr int identifierLength = 32;
const juce::String makingInfix (".make-");

/** The names in an open folder, sorted; nothing when it cannot be read (ok, when given, says so). */
juce::StringArray namesIn (int folder, bool* ok = nullptr)
{
    juce::StringArray names;
    DIR* listing = nullptr;

    if (folder >= 0)
        if (const int copy = fcntl (folder, F_DUPFD_CLOEXEC, 0); copy >= 0)
            if ((listing = fdopendir (copy)) == nullptr)
                close (copy);

    if (ok != nullptr)
        *ok = listing != nullptr;

    if (listing != nullptr)
    {
        rewinddir (listing);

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

dev_t deviceOf (int folder)
{
    struct stat info;
    return fstat (folder, &info) == 0 ? info.st_dev : (dev_t) -1;
}

/** The very item recorded: its kind and inode, this user's then and now, and on the file system of the
    folder it lies in (not mounted there). The recorded device number is not compared: it may change
    when the machine restarts, while the item's folder's does with it. */
bool isRecorded (const platformFiles::Identity& recorded, const platformFiles::Identity& now, dev_t folderDevice)
{
    return recorded.sameItem (now) && recorded.owner == now.owner && platformFiles::ownedByUser (now)
           && now.device == folderDevice;
}

/** Deletes the item at name only when it is the one expected; anything else there is not the run's,
    and stays. False only when the expected item is there and could not be deleted. */
bool removeIfSame (int folder, const juce::String& name, const platformFiles::Identity& expected)
{
    const auto now = platformFiles::identityAt (folder, name.toRawUTF8());
    const auto device = deviceOf (folder);

    // What cannot be looked at may well be the expected item: it stays, and so does the journal naming it.
    if (now.kind == platformFiles::Kind::unknown || device == (dev_t) -1)
        return false;

    return ! isRecorded (expected, now, device) || platformFiles::removeAt (folder, name.toRawUTF8());
}

bool isFree (int folder, const juce::String& name)
{
    return platformFiles::identityAt (folder, name.toRawUTF8()).kind == platformFiles::Kind::absent;
}

/** Puts one target back; false with the entry in the way, or the target, in blocking. */
bool backTarget (const JournalTarget& entry, const juce::String& runId, juce::String& blocking)
{
    const OpenFolder folder (entry.target.getParentDirectory());
    blocking = entry.target.getFullPathName();

    if (folder.fd < 0)
        return entry.earlier.kind == platformFiles::Kind::absent && errno == ENOENT;

    const auto device = deviceOf (folder.fd);
    const auto target = entry.target.getFileName();
    const auto newName = newSiblingName (entry.target, runId);
    const auto oldName = oldSiblingName (entry.target, runId);
    const auto atTarget = platformFiles::identityAt (folder.fd, target.toRawUTF8());
    const bool targetPresent = atTarget.kind != platformFiles::Kind::absent;
    const auto recorded = [&] (const platformFiles::Identity& now)
    { return isRecorded (entry.earlier, now, device); };
    const auto inTheWay = [&] (const juce::String& name)
    {
        blocking = entry.target.getSiblingFile (name).getFullPathName();
        return false;
    };

    // The run's copy is only ever the item the journal recorded as it: anything else under one of the
    // run's names, another user's or a folder of this user's renamed to it, stays. A journal of the
    // earlier format recorded none, and then nothing is deleted as the copy; a removal made none.
    const bool copyKnown = entry.copy.kind != platformFiles::Kind::unknown;
    const bool placedHere = isRecorded (entry.copy, atTarget, device);
    const auto removeCopy = [&] (const juce::String& name)
    { return removeIfSame (folder.fd, name, entry.copy); };

    if (atTarget.kind == platformFiles::Kind::unknown)
        return false;

    // Under the name it was made with when its run died before renaming it, or where recovery put it
    // aside because another entry held its .new- name.
    const auto makeName = makingSiblingName (entry.target, runId);
    bool ok = removeCopy (makeName);

    if (entry.earlier.kind == platformFiles::Kind::absent)
    {
        ok = ok && removeCopy (newName);

        // Nothing was there: the copy placed there goes aside first, so that a kill midway never leaves
        // part of an item at the target. Another user's item is not the run's, and stays; the check
        // before a run refuses to replace it. An item of this user's that is not the copy came since,
        // and stays too: in the way, since a run would go on to replace it. Where the journal cannot
        // tell (the earlier format), the item goes aside whole and is kept.
        if (ok && targetPresent && platformFiles::ownedByUser (atTarget) && entry.copy.kind != platformFiles::Kind::absent)
        {
            if (copyKnown && ! placedHere)
                return inTheWay (target);

            // An entry that is not the copy at its .new- name (another user's, which a sticky folder keeps
            // this user from removing) would block this for good: the copy, known by its identity, goes
            // aside under the name it was made with instead, where recovery looks for it too.
            const auto& aside = isFree (folder.fd, newName) || ! copyKnown ? newName : makeName;

            if (! isFree (folder.fd, aside))
                return inTheWay (newName);

            ok = platformFiles::renameAtExclusive (folder.fd, target.toRawUTF8(), aside.toRawUTF8())
                 && (! copyKnown || removeCopy (aside));
        }
    }
    else if (recorded (atTarget))
    {
        ok = ok && removeCopy (newName);
    }
    else
    {
        // The earlier item is aside under one of the run's names: found by its identity, which renames keep.
        const bool atOld = recorded (platformFiles::identityAt (folder.fd, oldName.toRawUTF8()));
        const bool atNew = ! atOld && recorded (platformFiles::identityAt (folder.fd, newName.toRawUTF8()));
        const bool atMake = ! atOld && ! atNew && copyKnown && recorded (platformFiles::identityAt (folder.fd, makeName.toRawUTF8()));

        if (! atOld && ! atNew && ! atMake)
        {
            // Not found (the item was changed by hand, or the file system numbers its items afresh
            // after a restart): which copy is which cannot be told, so none is deleted. The target
            // keeps a whole item, a copy aside when it has none.
            if (! targetPresent)
            {
                const auto atOldName = platformFiles::identityAt (folder.fd, oldName.toRawUTF8());
                const auto& aside = atOldName.kind != platformFiles::Kind::absent ? oldName : newName;

                if (platformFiles::ownedByUser (platformFiles::identityAt (folder.fd, aside.toRawUTF8())))
                    platformFiles::renameAtExclusive (folder.fd, aside.toRawUTF8(), target.toRawUTF8());
            }
        }
        else
        {
            // The placed item only ever goes under .new-, the name of the run's copy, never .old-, which
            // recovery deletes only as the earlier item: a kill at any point leaves each name as it knows it.
            const auto moveEarlier = [&] (const juce::String& from, const juce::String& to)
            {
                if (! isFree (folder.fd, to))
                    return inTheWay (to);

                // Exclusive, as every move of recovery: an entry put at the name since it was looked at stays.
                return platformFiles::renameAtExclusive (folder.fd, from.toRawUTF8(), to.toRawUTF8());
            };

            if (atOld)
                ok = ok && removeCopy (newName);

            const auto& earlierAt = atOld ? oldName : atNew ? newName
                                                            : makeName;

            // The name the placed item goes aside under: .new-, or, where an entry that is not the copy
            // holds that name, the name the copy was made with (see above).
            const auto& spare = ! atOld ? earlierAt : isFree (folder.fd, newName) || ! copyKnown ? newName
                                                                                                 : makeName;

            if (ok && ! targetPresent)
                ok = platformFiles::renameAtExclusive (folder.fd, earlierAt.toRawUTF8(), target.toRawUTF8());
            else if (ok && ! platformFiles::ownedByUser (atTarget))
                return inTheWay (target);
            else if (ok && copyKnown && ! placedHere)
                return inTheWay (target); // this user's, but not what the run placed: it came since
            else if (ok)
            {
                if (atOld && ! moveEarlier (oldName, spare))
                    return false;

                const auto exchanged = platformFiles::exchangeAt (folder.fd, spare.toRawUTF8(), target.toRawUTF8());

                if (exchanged == platformFiles::Exchange::unsupported)
                {
                    // Never deleted in place: the placed item goes aside whole, then the earlier one comes back.
                    ok = moveEarlier (spare, oldName)
                         && platformFiles::renameAtExclusive (folder.fd, target.toRawUTF8(), spare.toRawUTF8())
                         && platformFiles::renameAtExclusive (folder.fd, oldName.toRawUTF8(), target.toRawUTF8());
                }
                else
                {
                    ok = exchanged == platformFiles::Exchange::done;
                }

                // Where the journal cannot tell the copy (the earlier format), what was placed is kept aside.
                ok = ok && (! copyKnown || removeCopy (spare));
            }
        }
    }

    return platformFiles::flushFolder (folder.fd) && ok;
}

bool forwardTarget (const JournalTarget& entry, const juce::String& runId)
{
    const OpenFolder folder (entry.target.getParentDirectory());

    if (folder.fd < 0)
        return false;

    // Only the item the run moved aside goes: anything else under its name, another user's or a
    // folder of this user's renamed to it, is not the run's. A committed run has no .new- copy left.
    // Not flushed: the run committed, so a deletion that a power cut undoes only leaves its own name for
    // a later run; recovery never takes a committed run back (its first copy says so, or is gone).
    return removeIfSame (folder.fd, oldSiblingName (entry.target, runId), entry.earlier);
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

    /** Fails when one of them is held by a live run, or is there but cannot be opened: what it holds
        could then be a live run's. One that is gone is fine. */
    Result take (const juce::Array<juce::File>& folders, const std::set<FolderIdentity>& held, const juce::String& journal)
    {
        for (const auto& folder : folders)
        {
            const int fd = openFolderForLock (folder, true);

            if (fd < 0)
            {
                if (errno == ENOENT)
                    continue;

                return systemFailure (Step::recovery, "open a dead run's folder", folder.getFullPathName(), journal);
            }

            descriptors.push_back (fd);
            struct stat info;

            if (fstat (fd, &info) == 0 && held.count ({ info.st_dev, info.st_ino }) != 0)
                continue;

            if (! tryLock (fd))
                return ruleFailure (Step::recovery, "a dead run's folder is held by a live run", journal,
                                    FailureCause::anotherInstallation);
        }

        return {};
    }

    std::vector<int> descriptors;
};

Result recoverRun (const juce::String& runId, const JournalRecord& found, const juce::File& where,
                   const juce::Array<juce::File>& targets, const std::set<FolderIdentity>& held)
{
    const auto journal = where.getChildFile (journalName (runId)).getFullPathName();
    ExtraLocks locks;

    if (auto r = locks.take (found.folders(), held, journal); r.failed())
        return r;

    // Whether it committed is said by the first folder's copy alone, the one that commit rewrites. With
    // that copy gone from a folder that is there, the run had ended (its first copy goes last) or not yet
    // changed anything: a copy elsewhere that a power cut brought back must not take a committed
    // install back, and going forward deletes only the run's own names.
    const auto first = readJournal (found.folders().getFirst(), runId, targets);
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
    juce::String blocking;

    if (! rollBack (record, &blocking))
        return ruleFailure (Step::recovery, "a dead run's target could not be put back, in the way: " + blocking, journal,
                            FailureCause::cannotReplace);

    if (! removeJournal (record))
        return ruleFailure (Step::recovery, "a dead run's journal could not be removed", journal, FailureCause::cannotReplace);

    return {};
}

/** A staging folder that a dead run of this user's made: the name's form, a folder (not a link) of
    this user's with the mode the installer gives it, holding the mark the installer leaves in it as
    the only file of that name (or nothing at all, made and killed before the mark), and locked by no
    live run. A folder renamed to such a name by another writer of the folder lacks the mark. */
bool isDeadStaging (int descriptor)
{
    struct stat info, mark;

    if (fstat (descriptor, &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 07777) != 0700)
        return false;

    const bool marked = fstatat (descriptor, liveFolderMark, &mark, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (mark.st_mode)
                        && mark.st_uid == geteuid() && mark.st_nlink == 1;
    bool listed = false;
    const bool empty = ! marked && namesIn (descriptor, &listed).size() == 2 && listed;
    return (marked || empty) && tryLock (descriptor);
}

void removeDeadStaging (const juce::File& temp, const juce::String& prefix, const juce::File& ownStaging)
{
    const OpenFolder tempFolder (temp);

    if (tempFolder.fd < 0)
        return;

    for (const auto& child : namesIn (tempFolder.fd))
    {
        const auto folder = temp.getChildFile (child);

        if (! isRunName (child, prefix) || folder == ownStaging)
            continue;

        // The temporary folder may be shared: only this user's folders that are provably a dead run's.
        const int descriptor = openFolderForLock (folder, false);

        if (descriptor < 0)
            continue;

        struct stat held, named;

        if (isDeadStaging (descriptor) && fstat (descriptor, &held) == 0
            && fstatat (tempFolder.fd, child.toRawUTF8(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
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

juce::String makingSiblingName (const juce::File& target, const juce::String& runId)
{
    return target.getFileName() + makingInfix + runId;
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

bool rollBack (const JournalRecord& record, juce::String* blocking)
{
    bool ok = true;

    // Backwards: a later target may lie inside an earlier target's folder, or the reverse.
    for (auto entry = record.targets.rbegin(); entry != record.targets.rend(); ++entry)
    {
        juce::String inTheWay;

        if (! backTarget (*entry, record.runId, inTheWay))
        {
            if (ok && blocking != nullptr)
                *blocking = inTheWay;

            ok = false;
        }
    }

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
    juce::StringArray recovered, journaled;

    for (const auto& folder : folders)
    {
        const OpenFolder open (folder);
        bool listed = false;
        const auto names = namesIn (open.fd, &listed);

        // A folder that holds a target but cannot be read may hold a dead run's journal: going on would
        // have that run put back over this one's install later.
        if (! listed && ! (open.fd < 0 && errno == ENOENT))
        {
            if (! result.failed())
                result = systemFailure (Step::recovery, "read folder", folder.getFullPathName());

            continue;
        }

        for (const auto& child : names)
        {
            // A copy being written when its run died is never read; its run made no change yet, or
            // has a whole copy elsewhere.
            if (child.endsWith (journalTempSuffix) && isRunName (child.dropLastCharacters (journalTempSuffix.length()), journalStem))
            {
                removeIfCutShortCopy (open.fd, child, child.dropLastCharacters (journalTempSuffix.length()).substring (journalStem.length()));
                continue;
            }

            if (! isRunName (child, journalStem))
                continue;

            const auto runId = child.substring (journalStem.length());

            if (recovered.contains (runId))
                continue;

            bool torn = false;
            const auto record = readJournal (folder, runId, targets, &torn);

            // Not this installer's record of a run of this user's: left alone, and nothing of its names is
            // touched. One of this user's cut short was being written when its run died, before that run
            // changed anything.
            if (! record.has_value())
            {
                if (! torn || ! removeIfCutShortCopy (open.fd, child, runId))
                    journaled.add (runId);

                continue;
            }

            journaled.add (runId);
            recovered.add (runId);

            if (auto r = recoverRun (runId, *record, folder, targets, held); r.failed() && ! result.failed())
                result = r;
        }

        // A copy's root under the name it is made with, and no journal of its run found: the run died
        // before its journal was written, and had put nothing into it yet. Where there is a journal,
        // recovery finds the root by the identity it recorded.
        for (const auto& child : names)
            for (const auto& target : targets)
                if (target.getParentDirectory() == folder && isRunName (child, target.getFileName() + makingInfix)
                    && ! journaled.contains (child.substring (target.getFileName().length() + makingInfix.length())))
                    platformFiles::removeEmptyCopyRoot (open.fd, child.toRawUTF8());
    }

    removeDeadStaging (temp, stagingPrefix, ownStaging);
    return result;
}
} // namespace nativeInstaller
