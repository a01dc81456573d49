#include "FolderLocks.h"
#include "Deletion.h"
#include "Flushes.h"
#include "Folders.h"
#include "StopSignals.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nativeInstaller
{
namespace
{
// Between two attempts at a lock that another run holds: short, since that run may end any moment,
// and a stop signal must still end a waiting run at once.
constexpr int retryMilliseconds = 5;

// A folder replaced while a run waited for its lock is taken afresh; this bounds the retries.
constexpr int maxAttempts = 100;

/** A filesystem that cannot lock at all (NFS emulates flock with byte-range locks, which need a
    writable descriptor, so a folder fails with EBADF). The run then goes on unserialised, as an
    installer without locks would, rather than never install there. */
bool locksUnsupported (int error)
{
    // ENOTSUP and EOPNOTSUPP differ on macOS.
    return error == ENOLCK || error == ENOTSUP || error == EOPNOTSUPP || error == EINVAL || error == EBADF;
}

bool identity (int descriptor, dev_t& device, ino_t& inode)
{
    struct stat info;

    if (fstat (descriptor, &info) != 0)
        return false;

    device = info.st_dev;
    inode = info.st_ino;
    return true;
}

/** True when the path still leads to the folder the descriptor was opened on. */
bool stillNames (int descriptor, const juce::File& folder, bool followLinks)
{
    struct stat open, named;
    const auto* path = folder.getFullPathName().toRawUTF8();

    return fstat (descriptor, &open) == 0
           && (followLinks ? stat (path, &named) : lstat (path, &named)) == 0
           && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace

int openFolderForLock (const juce::File& folder, bool followLinks)
{
    return open (folder.getFullPathName().toRawUTF8(),
                 O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
}

bool tryLock (int descriptor)
{
    int result;

    do
        result = flock (descriptor, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);

    return result == 0;
}

//==============================================================================
TargetLock::TargetLock (const juce::Array<juce::File>& allFolders, const LockWait& lockWait, FolderCreation folderCreation)
    : wait (lockWait)
    , creation (folderCreation)
{
    for (int attempt = 0; attempt < maxAttempts; ++attempt)
    {
        auto folders = allFolders;

        if (creation == existingOnly)
            folders.removeIf ([] (const juce::File& folder)
                              { return ! folder.isDirectory(); });

        result = lockAll (folders);

        if (result.failed())
        {
            releaseAll();
            return;
        }

        // A folder moved or replaced while this run waited is not the one the next run will lock.
        held = std::all_of (folders.begin(), folders.end(), [this] (const juce::File& folder)
                            { return std::any_of (descriptors.begin(), descriptors.end(), [&folder] (int d)
                                                  { return stillNames (d, folder, true); }); });

        if (held)
            return;

        releaseAll();
    }

    result = ruleFailure (Step::lock, "the folders kept being replaced while this run waited", allFolders[0].getFullPathName());
}

TargetLock::~TargetLock()
{
    // Deepest first; a folder that holds anything stays, whoever put it there.
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
        if (rmdir (folder->getFullPathName().toRawUTF8()) == 0)
            platformFiles::flushPath (folder->getParentDirectory().getFullPathName().toRawUTF8());

    releaseAll();
}

Result TargetLock::waitForLock (int descriptor, const juce::File& folder)
{
    for (;;)
    {
        if (flock (descriptor, LOCK_EX | LOCK_NB) == 0)
            return {};

        if (errno == EINTR)
            continue;

        if (errno != EWOULDBLOCK)
            return locksUnsupported (errno) ? Result() : Result (systemFailure (Step::lock, "lock", folder.getFullPathName()));

        if (! waiting)
        {
            // Once per run, however many folders it waits for.
            waiting = true;
            waitStarted = juce::Time::getMillisecondCounter();

            if (wait.listener != nullptr)
                wait.listener->stepStarted (Step::lock, "waiting for another installation: " + folder.getFullPathName());

            if (wait.observer != nullptr)
                wait.observer->waitingForOtherInstallation();
        }

        if (stopRequested())
            return ruleFailure (Step::lock, "stopped by a signal while waiting for another installation");

        if (wait.observer != nullptr && wait.observer->cancelRequested())
            return ruleFailure (Step::lock, "cancelled while waiting for another installation", folder.getFullPathName(),
                                FailureCause::cancelled);

        if (juce::Time::getMillisecondCounter() - waitStarted >= (juce::uint32) juce::jmax (0, wait.boundMilliseconds))
            return ruleFailure (Step::lock,
                                "another installation held it past the wait's bound of "
                                    + juce::String (wait.boundMilliseconds / 1000.0, 0, false) + " s",
                                folder.getFullPathName(), FailureCause::anotherInstallation);

        juce::Thread::sleep (retryMilliseconds);
    }
}

Result TargetLock::makeFolder (const juce::File& folder)
{
    // A file where a target folder belongs is, to the user, a folder that cannot be written.
    auto inTheWay = [] (Failure f)
    {
        if (f.error == ENOTDIR)
            f.cause = FailureCause::unwritableFolder;

        return f;
    };

    std::vector<juce::File> missing;
    struct stat info;

    for (auto f = folder; stat (f.getFullPathName().toRawUTF8(), &info) != 0; f = f.getParentDirectory())
    {
        if (errno != ENOENT || f.getParentDirectory() == f)
            return inTheWay (systemFailure (Step::lock, "look at", f.getFullPathName()));

        missing.push_back (f);
    }

    if (missing.empty())
    {
        if (S_ISDIR (info.st_mode))
            return {};

        errno = ENOTDIR;
        return inTheWay (systemFailure (Step::lock, "make folder", folder.getFullPathName()));
    }

    for (auto f = missing.rbegin(); f != missing.rend(); ++f)
    {
        const auto* path = f->getFullPathName().toRawUTF8();

        if (mkdir (path, 0777) == 0)
        {
            made.push_back (*f);

            // Flushed as they are made: phase 1 later finds them in place and flushes nothing above them.
            if (! platformFiles::flushPath (f->getParentDirectory().getFullPathName().toRawUTF8()))
                return systemFailure (Step::lock, "flush", f->getParentDirectory().getFullPathName());
        }
        else if (errno != EEXIST || stat (path, &info) != 0 || ! S_ISDIR (info.st_mode))
        {
            // Made meanwhile by another run is fine; anything else in the way is not.
            if (errno == EEXIST)
                errno = ENOTDIR;

            return inTheWay (systemFailure (Step::lock, "make folder", f->getFullPathName()));
        }
    }

    return {};
}

Result TargetLock::lockAll (const juce::Array<juce::File>& folders)
{
    struct Entry
    {
        dev_t device;
        ino_t inode;
        int descriptor;
        juce::File folder;
    };

    std::vector<Entry> entries;

    for (const auto& folder : folders)
    {
        if (creation == makeMissing)
            if (auto r = makeFolder (folder); r.failed())
                return r;

        Entry entry{};
        entry.folder = folder;
        entry.descriptor = openFolderForLock (folder, true);

        // Gone since it was looked at: the check below finds it unheld, and the next attempt leaves it out.
        if (entry.descriptor < 0 && creation == existingOnly && errno == ENOENT)
            continue;

        if (entry.descriptor < 0)
            return systemFailure (Step::lock, "open", folder.getFullPathName());

        descriptors.push_back (entry.descriptor);

        if (! identity (entry.descriptor, entry.device, entry.inode))
            return systemFailure (Step::lock, "look at", folder.getFullPathName());

        entries.push_back (entry);
    }

    // One global order (device, then inode), so that two runs never each hold what the other waits for.
    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b)
               { return a.device != b.device ? a.device < b.device : a.inode < b.inode; });

    for (size_t i = 0; i < entries.size(); ++i)
    {
        // The same folder named twice (say, the Components folder chosen as the VST3 folder) is locked once.
        if (i > 0 && entries[i].device == entries[i - 1].device && entries[i].inode == entries[i - 1].inode)
            continue;

        if (auto r = waitForLock (entries[i].descriptor, entries[i].folder); r.failed())
            return r;
    }

    return {};
}

void TargetLock::releaseAll()
{
    // Closing the last descriptor of a folder drops its lock.
    for (const auto descriptor : descriptors)
        close (descriptor);

    descriptors.clear();
    held = false;
}

//==============================================================================
const char* const liveFolderMark = ".staging";

LiveFolder::LiveFolder (const juce::File& parent, const juce::String& prefix)
{
    if (! platformFiles::makeFolders (parent.getFullPathName().toRawUTF8(), false))
        return;

    for (int attempt = 0; attempt < maxAttempts; ++attempt)
    {
        const auto candidate = parent.getChildFile (prefix + juce::Uuid().toString());
        const auto* path = candidate.getFullPathName().toRawUTF8();

        if (mkdir (path, 0700) != 0)
        {
            if (errno == EEXIST)
                continue;

            return;
        }

        // Until it is locked, another run's recovery may take the new folder for a dead run's and
        // delete it; then it is simply given up for a fresh name.
        const int opened = openFolderForLock (candidate, false);

        if (opened < 0)
        {
            if (errno == ENOENT)
                continue;

            rmdir (path);
            return;
        }

        if (! tryLock (opened))
        {
            // Held by another run's recovery, which deletes what it holds, or by anything else that
            // only looked (and may be stopped while it holds it): the name is given up for a fresh
            // one rather than waited for.
            const int error = errno;

            if (! locksUnsupported (error))
            {
                close (opened);
                rmdir (path);

                if (error == EWOULDBLOCK)
                    continue;

                return;
            }
        }

        // The folder just made, and no other: only this user can make one of this user's, and a fresh
        // one is empty.
        std::vector<std::string> names;
        struct stat info;

        if (! stillNames (opened, candidate, false) || fstat (opened, &info) != 0 || info.st_uid != geteuid()
            || ! platformFiles::listNamesAt (opened, names) || ! names.empty())
        {
            close (opened);
            continue;
        }

        // Made through the folder it marks, never by its name, which another writer of the parent can move.
        if (const int mark = openat (opened, liveFolderMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); mark >= 0)
            close (mark);

        folder = candidate;
        descriptor = opened;
        return;
    }
}

void LiveFolder::remove() const
{
    if (descriptor < 0)
        return;

    const int parent = platformFiles::openFolder (folder.getParentDirectory().getFullPathName().toRawUTF8());

    if (parent < 0)
        return;

    platformFiles::removeHeldFolder (parent, folder.getFileName().toRawUTF8(), descriptor);
    close (parent);
}

LiveFolder::~LiveFolder()
{
    if (descriptor >= 0)
        close (descriptor);
}
} // namespace nativeInstaller
