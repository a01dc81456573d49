#include "Sandbox.h"
#include "installer/Recovery.h"
#include "installer/FolderLocks.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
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

TEST (Recovery, AMissingTargetGetsItsOldItemBackAndTheRestOfDeadRunsGoes)
{
    Sandbox s;
    const auto folder = s.home.getChildFile ("Plug-Ins");
    const auto bundle = folder.getChildFile ("Torvel Quenix Lite.vst3");
    const auto notices = folder.getChildFile ("THIRD_PARTY_NOTICES.txt");

    // Killed between moving the bundle aside and putting the new one in; an older run's half copy;
    // a notices file already replaced, its old copy and a new copy beside it.
    write (bundle.getSiblingFile (bundle.getFileName() + ".old-" + id1).getChildFile ("Contents/Info.plist"), "old bundle");
    write (bundle.getSiblingFile (bundle.getFileName() + ".new-" + id1).getChildFile ("Contents/Info.plist"), "new bundle");
    write (bundle.getSiblingFile (bundle.getFileName() + ".new-" + id2).getChildFile ("Contents/.../..."), "dots only");
    write (notices, "current notices");
    write (notices.getSiblingFile (notices.getFileName() + ".old-" + id1), "old notices");
    write (notices.getSiblingFile (notices.getFileName() + ".new-" + id2), "new notices");

    nativeInstaller::recoverInterruptedRuns ({ bundle, notices }, s.temp, stagingPrefix, {});

    EXPECT_EQ (namesIn (folder), juce::StringArray ("THIRD_PARTY_NOTICES.txt", "Torvel Quenix Lite.vst3"));
    EXPECT_EQ (bundle.getChildFile ("Contents/Info.plist").loadFileAsString(), "old bundle");
    EXPECT_EQ (notices.loadFileAsString(), "current notices");
}

TEST (Recovery, LeavesNamesThatNoRunGives)
{
    Sandbox s;
    const auto folder = s.home.getChildFile ("Plug-Ins");
    const auto bundle = folder.getChildFile ("Torvel Quenix Lite.vst3");
    const juce::StringArray lookalikes ("Torvel Quenix Lite.vst3.old-" + id1.dropLastCharacters (1),
                                        "Torvel Quenix Lite.vst3.old-" + id1 + "0",
                                        "Torvel Quenix Lite.vst3.old-" + id1.toUpperCase(),
                                        "Torvel Quenix Lite.vst3.bak-" + id1,
                                        "Other.vst3.new-" + id1,
                                        "Torvel Quenix Lite.new-" + id1);

    for (const auto& name : lookalikes)
        write (folder.getChildFile (name).getChildFile ("file"), name);

    nativeInstaller::recoverInterruptedRuns ({ bundle }, s.temp, stagingPrefix, {});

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
    const auto linked = s.root.getChildFile ("elsewhere");

    for (const auto& folder : { dead, live, own, shortName, linked })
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
    nativeInstaller::recoverInterruptedRuns ({}, s.temp, stagingPrefix, own);

    EXPECT_FALSE (dead.exists());
    EXPECT_TRUE (live.getChildFile ("VST3/entry").existsAsFile());
    EXPECT_TRUE (own.getChildFile ("VST3/entry").existsAsFile());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (linked.getChildFile ("VST3/entry").existsAsFile());
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (shortName.getChildFile ("VST3/entry").existsAsFile());

    if (root)
        EXPECT_TRUE (otherUsers.getChildFile ("entry").existsAsFile());
}

TEST (Recovery, AStagingFolderIsLockedForAsLongAsItsRunLives)
{
    Sandbox s;
    juce::File made;

    {
        const nativeInstaller::LiveFolder staging (s.temp, stagingPrefix);
        made = staging.getFile();
        ASSERT_TRUE (made.isDirectory());
        EXPECT_TRUE (nativeInstaller::isRunName (made.getFileName(), stagingPrefix));

        // Another run's recovery finds it and must leave it alone.
        nativeInstaller::recoverInterruptedRuns ({}, s.temp, stagingPrefix, {});
        EXPECT_TRUE (made.isDirectory());
    }

    nativeInstaller::recoverInterruptedRuns ({}, s.temp, stagingPrefix, {});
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
    std::atomic<bool> secondHeld{ false };
    std::thread second ([&]
                        {
                            const nativeInstaller::TargetLock lock ({ b, alias, a });
                            secondHeld = lock.isHeld(); });

    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_FALSE (secondHeld);

    first.reset();

    for (int i = 0; i < 500 && ! secondHeld; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    EXPECT_TRUE (secondHeld);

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
