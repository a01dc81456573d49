#include "Sandbox.h"
#include "installer/Recovery.h"
#include "installer/FolderLocks.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
const juce::String id1 ("0123456789abcdef0123456789abcdef");
const juce::String id2 ("fedcba9876543210fedcba9876543210");
const juce::String stagingPrefix ("SENVAR-Native-");

void write (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (text));
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    return names;
}

/** How many of this process's descriptors are open on folder: a run waiting for a lock holds the
    folder open meanwhile. */
int descriptorsOn (const juce::File& folder)
{
    struct stat wanted, open;

    if (stat (folder.getFullPathName().toRawUTF8(), &wanted) != 0)
        return 0;

    int count = 0;

    for (int descriptor = 0; descriptor < 1024; ++descriptor)
        if (fstat (descriptor, &open) == 0 && open.st_dev == wanted.st_dev && open.st_ino == wanted.st_ino)
            ++count;

    return count;
}

/** Polls condition until it holds or about ten seconds have gone; returns whether it held. */
template <typename Condition>
bool eventually (Condition condition)
{
    for (int i = 0; i < 10000; ++i)
    {
        if (condition())
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return condition();
}

/** Holds an exclusive lock on a folder the way a live run does. */
struct HeldLock
{
    explicit HeldLock (const juce::File& folder)
        : descriptor (open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY))
    {
        EXPECT_EQ (flock (descriptor, LOCK_EX | LOCK_NB), 0);
    }

    ~HeldLock()
    {
        close (descriptor);
    }

    const int descriptor;
};

juce::File sibling (const juce::File& target, const char* kind, const juce::String& id)
{
    return target.getSiblingFile (target.getFileName() + kind + id);
}

void move (const juce::File& from, const juce::File& to)
{
    ASSERT_EQ (rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()), 0);
}

void exchange (const juce::File& a, const juce::File& b)
{
    const auto parked = a.getSiblingFile ("parked");
    move (a, parked);
    move (b, a);
    move (parked, b);
}

/** A dead run's state at one of its steps, made from an earlier item (or none) and a new one. */
struct DeadRun
{
    const char* name;
    bool earlierExisted;
    bool committed;
    std::function<void (const juce::File& target)> leave; // from a target with the earlier item and a .new- copy
    const char* expected;                                 // what the target holds after recovery, or null
};

TEST (Recovery, ADeadRunGoesBackUnlessItCommittedAndOnlyByItsJournal)
{
    const auto newOf = [] (const juce::File& t)
    { return sibling (t, ".new-", id1); };
    const auto oldOf = [] (const juce::File& t)
    { return sibling (t, ".old-", id1); };
    const DeadRun cases[] = {
        { "journal written, nothing else", true, false, [&] (const juce::File& t)
          { newOf (t).deleteRecursively(); },
          "earlier" },
        { "copy made beside the target", true, false, [] (const juce::File&) {}, "earlier" },
        { "exchanged, the earlier item still under .new-", true, false, [&] (const juce::File& t)
          { exchange (newOf (t), t); },
          "earlier" },
        { "swapped, the earlier item under .old-", true, false, [&] (const juce::File& t)
          { exchange (newOf (t), t); move (newOf (t), oldOf (t)); },
          "earlier" },
        { "between two renames, the target missing", true, false, [&] (const juce::File& t)
          { move (t, oldOf (t)); },
          "earlier" },
        { "placed on a first install", false, false, [&] (const juce::File& t)
          { move (newOf (t), t); },
          nullptr },
        { "committed, the earlier item under .old-", true, true, [&] (const juce::File& t)
          { exchange (newOf (t), t); move (newOf (t), oldOf (t)); },
          "new" },
        { "committed on a first install", false, true, [&] (const juce::File& t)
          { move (newOf (t), t); },
          "new" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Sandbox s;
        const auto folder = s.home.getChildFile ("Plug-Ins");
        const auto bundle = folder.getChildFile ("Torvel Quenix Lite.vst3");
        const auto notices = folder.getChildFile ("THIRD_PARTY_NOTICES.txt");
        ASSERT_TRUE (folder.createDirectory().wasOk());

        if (c.earlierExisted)
        {
            write (bundle.getChildFile ("Contents/Info.plist"), "earlier");
            write (notices, "earlier");
        }

        auto record = nativeInstaller::JournalRecord::plan (id1, { bundle, notices });
        record.committed = c.committed;
        ASSERT_TRUE (nativeInstaller::writeJournal (record));
        write (newOf (bundle).getChildFile ("Contents/Info.plist"), "new");
        write (newOf (notices), "new");

        // The notices file is at the same step as the bundle.
        c.leave (bundle);
        c.leave (notices);

        EXPECT_TRUE (nativeInstaller::recoverInterruptedRuns ({ bundle, notices }, s.temp, stagingPrefix, {}));

        if (c.expected == nullptr)
        {
            EXPECT_EQ (namesIn (folder), juce::StringArray());
            continue;
        }

        EXPECT_EQ (namesIn (folder), juce::StringArray ("THIRD_PARTY_NOTICES.txt", "Torvel Quenix Lite.vst3"));
        EXPECT_EQ (bundle.getChildFile ("Contents/Info.plist").loadFileAsString(), c.expected);
        EXPECT_EQ (notices.loadFileAsString(), c.expected);
    }
}

// A dead run that also had a folder which a live run now holds cannot be finished without that run:
// this one stops, for the reason the person can act on (another installation), with nothing changed.
TEST (Recovery, ADeadRunSharingAFolderWithALiveRunStopsThisOne)
{
    Sandbox s;
    const auto mine = s.home.getChildFile ("VST3").getChildFile ("Torvel Quenix Lite.vst3");
    const auto theirs = s.home.getChildFile ("Components").getChildFile ("Torvel Quenix Lite.component");
    write (mine.getChildFile ("Contents/Info.plist"), "earlier");
    write (theirs.getChildFile ("Contents/Info.plist"), "earlier");
    ASSERT_TRUE (nativeInstaller::writeJournal (nativeInstaller::JournalRecord::plan (id1, { mine, theirs })));
    write (sibling (mine, ".new-", id1).getChildFile ("Contents/Info.plist"), "new");
    exchange (sibling (mine, ".new-", id1), mine);
    const HeldLock live (theirs.getParentDirectory());
    const auto before = s.snapshot (s.home);

    const auto result = nativeInstaller::recoverInterruptedRuns ({ mine }, s.temp, stagingPrefix, {});
    ASSERT_TRUE (result.failed());
    EXPECT_EQ (result.getFailure().cause, nativeInstaller::FailureCause::anotherInstallation) << result.describe();
    EXPECT_EQ (s.snapshot (s.home), before);
}

TEST (Recovery, DeletesAJournalCopyCutShortButNoWholeOneOfAnotherFormat)
{
    Sandbox s;
    const auto folder = s.home.getChildFile ("Plug-Ins");
    const auto bundle = folder.getChildFile ("Torvel Quenix Lite.vst3");
    write (bundle.getChildFile ("Contents/Info.plist"), "earlier");
    const auto whole = nativeInstaller::JournalRecord::plan (id1, { bundle }).toText();
    const auto copy = folder.getChildFile (nativeInstaller::journalName (id1));
    const struct
    {
        const char* name;
        juce::String text;
        bool deleted;
    } cases[] = {
        { "empty, killed before its first write", {}, true },
        { "cut short", whole.substring (0, whole.length() / 2), true },
        { "cut just before its last line ends", whole.dropLastCharacters (1), true },
        { "a later format's whole record", whole.replace ("journal 1", "journal 2"), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (copy.replaceWithText (c.text, false, false, "\n"));

        EXPECT_TRUE (nativeInstaller::recoverInterruptedRuns ({ bundle }, s.temp, stagingPrefix, {}));

        EXPECT_EQ (copy.existsAsFile(), ! c.deleted);
        EXPECT_EQ (bundle.getChildFile ("Contents/Info.plist").loadFileAsString(), "earlier");
    }
}

TEST (Recovery, LeavesNamesThatNoJournalOfThisUserGives)
{
    Sandbox s;
    const auto folder = s.home.getChildFile ("Plug-Ins");
    const auto bundle = folder.getChildFile ("Torvel Quenix Lite.vst3");
    const juce::StringArray lookalikes ("Torvel Quenix Lite.vst3.old-" + id1.dropLastCharacters (1),
                                        "Torvel Quenix Lite.vst3.old-" + id1 + "0",
                                        "Torvel Quenix Lite.vst3.old-" + id1.toUpperCase(),
                                        "Torvel Quenix Lite.vst3.old-abcdefghijklmnopqrstuvwxyzabcdef",
                                        "Torvel Quenix Lite.vst3.bak-" + id1,
                                        "Other.vst3.new-" + id1,
                                        "Torvel Quenix Lite.new-" + id1,
                                        // Run-like, but no journal names the run.
                                        "Torvel Quenix Lite.vst3.old-" + id2,
                                        "Torvel Quenix Lite.vst3.new-" + id2);

    for (const auto& name : lookalikes)
        write (folder.getChildFile (name).getChildFile ("file"), name);

    EXPECT_TRUE (nativeInstaller::recoverInterruptedRuns ({ bundle }, s.temp, stagingPrefix, {}));

    // Not even a missing target takes one of them for its earlier item.
    auto expected = lookalikes;
    expected.sort (false);
    EXPECT_EQ (namesIn (folder), expected);
    EXPECT_FALSE (bundle.exists());
}

TEST (Recovery, RemovesOnlyStagingFoldersThatNoLiveRunOfThisUserHolds)
{
    Sandbox s;
    auto staging = [&s] (const juce::String& id)
    { return s.temp.getChildFile (stagingPrefix + id); };
    const auto dead = staging (id1);
    const auto live = staging (id2);
    const auto own = staging ("00000000000000000000000000000000");
    const auto link = staging ("11111111111111111111111111111111");
    const auto file = staging ("22222222222222222222222222222222");
    const auto shortName = staging ("1234");
    const auto notHex = staging ("ghijklmnopqrstuvwxyzghijklmnopqr");
    const auto linked = s.root.getChildFile ("elsewhere");

    for (const auto& folder : { dead, live, own, shortName, notHex, linked })
        write (folder.getChildFile ("VST3/entry"), "extracted");

    write (file, "a file, not a folder");
    ASSERT_TRUE (linked.createSymbolicLink (link, true));

    const bool root = geteuid() == 0;
    const auto otherUsers = staging ("33333333333333333333333333333333");

    if (root)
    {
        write (otherUsers.getChildFile ("entry"), "another user's run");
        ASSERT_EQ (chown (otherUsers.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    }

    const HeldLock liveRun (live);
    EXPECT_TRUE (nativeInstaller::recoverInterruptedRuns ({}, s.temp, stagingPrefix, own));

    EXPECT_FALSE (dead.exists());
    EXPECT_TRUE (live.getChildFile ("VST3/entry").existsAsFile());
    EXPECT_TRUE (own.getChildFile ("VST3/entry").existsAsFile());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (linked.getChildFile ("VST3/entry").existsAsFile());
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (shortName.getChildFile ("VST3/entry").existsAsFile());
    EXPECT_TRUE (notHex.getChildFile ("VST3/entry").existsAsFile());

    if (root)
    {
        EXPECT_TRUE (otherUsers.getChildFile ("entry").existsAsFile());
    }
}

TEST (Recovery, AStagingFolderIsLockedForAsLongAsItsRunLives)
{
    Sandbox s;
    juce::File made;

    {
        // Private whatever the umask lets through: extracted files are not for other users to read.
        const auto umaskWas = umask (0);
        const nativeInstaller::LiveFolder staging (s.temp, stagingPrefix);
        umask (umaskWas);
        made = staging.getFile();
        ASSERT_TRUE (made.isDirectory());
        EXPECT_EQ (modeOf (made), 0700);
        EXPECT_TRUE (nativeInstaller::isRunName (made.getFileName(), stagingPrefix));

        // Another run's recovery finds it and must leave it alone.
        EXPECT_TRUE (nativeInstaller::recoverInterruptedRuns ({}, s.temp, stagingPrefix, {}));
        EXPECT_TRUE (made.isDirectory());
    }

    EXPECT_TRUE (nativeInstaller::recoverInterruptedRuns ({}, s.temp, stagingPrefix, {}));
    EXPECT_FALSE (made.exists());
}

TEST (TargetLock, ASecondRunWaitsForTheFirstWhateverOrderItNamesTheFolders)
{
    Sandbox s;
    const auto a = s.home.getChildFile ("a");
    const auto b = s.home.getChildFile ("missing/b");
    const auto alias = s.home.getChildFile ("alias-of-a");
    ASSERT_TRUE (a.createDirectory().wasOk());

    // The first run makes b and, as it ends with b still empty, removes it again: the second,
    // which opened b meanwhile, must then lock a freshly made b rather than the one that went.
    auto first = std::make_unique<nativeInstaller::TargetLock> (juce::Array<juce::File>{ a, b });
    ASSERT_TRUE (first->isHeld());
    EXPECT_TRUE (b.isDirectory());
    ASSERT_TRUE (a.createSymbolicLink (alias, true));

    // The same folder twice, once through a link, must not make the second run wait for itself.
    std::atomic<bool> secondHeld{ false }, release{ false };
    std::thread second ([&]
                        {
                            const nativeInstaller::TargetLock lock ({ alias, b, a });
                            secondHeld = lock.isHeld();

                            while (! release)
                                std::this_thread::sleep_for (std::chrono::milliseconds (1)); });

    // The first run holds a and b open; the second has reached its wait once it holds one of them too.
    EXPECT_TRUE (eventually ([&]
                             { return descriptorsOn (a) + descriptorsOn (b) >= 3; }));
    EXPECT_FALSE (secondHeld);

    first.reset();

    EXPECT_TRUE (eventually ([&]
                             { return secondHeld.load(); }));

    // What the second run holds is the b that a third run would lock now, not the one that went.
    const int third = open (b.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    EXPECT_GE (third, 0);
    EXPECT_NE (flock (third, LOCK_EX | LOCK_NB), 0);
    close (third);
    release = true;

    if (secondHeld)
        second.join();
    else
        second.detach();
}

TEST (TargetLock, AFolderThatCannotBeMadeIsAFailureThatLeavesNoFolderBehind)
{
    Sandbox s;
    write (s.home.getChildFile ("file"), "in the way");

    {
        const nativeInstaller::TargetLock lock (juce::Array<juce::File>{ s.home.getChildFile ("new/VST3"), s.home.getChildFile ("file/VST3") });
        EXPECT_FALSE (lock.isHeld());
    }

    EXPECT_EQ (namesIn (s.home), juce::StringArray ("file"));
}
} // namespace
