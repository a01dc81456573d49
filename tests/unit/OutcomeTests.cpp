#include "Sandbox.h"
#include "installer/Backend.h"
#include "installer/FolderLocks.h"

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
using nativeInstaller::FailureCause;

/** Holds a lock on a folder as another run (or a mere reader) would: a separate open of it. */
struct HeldFolder
{
    HeldFolder (const juce::File& folder, int operation)
    {
        folder.createDirectory();
        fd = open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
        locked = fd >= 0 && flock (fd, operation | LOCK_NB) == 0;
    }

    ~HeldFolder()
    {
        if (fd >= 0)
            close (fd);
    }

    int fd = -1;
    bool locked = false;
};

struct CountingObserver final : nativeInstaller::InstallObserver
{
    void waitingForOtherInstallation() override { ++waits; }

    bool cancelRequested() override { return ++asked >= cancelAfter; }

    int waits = 0, asked = 0, cancelAfter = 1 << 30;
};

juce::String vst3Of (const Sandbox& s)
{
    return s.home.getChildFile ("Library/Audio/Plug-Ins/VST3").getFullPathName();
}

TEST (Outcome, ArgumentsAreRefusedWithTheirReason)
{
    Sandbox s;
    const auto vst3 = vst3Of (s);
    const struct
    {
        juce::String arguments;
        int status;
        FailureCause cause;
        juce::String reason;
    } cases[] = {
        { "/S /VST3DIR=" + vst3, 2, FailureCause::notAccepted, "arguments: no /ACCEPTLICENSE" },
        { "/S /ACCEPTLICENSE", 3, FailureCause::other, "arguments: no absolute /VST3DIR= folder" },
        { "/S /ACCEPTLICENSE /VST3DIR=VST3", 3, FailureCause::other, "arguments: VST3: no absolute /VST3DIR= folder" },
        { "/S /ACCEPTLICENSE /WAIT=121 /VST3DIR=" + vst3, 3, FailureCause::other, "arguments: 121: /WAIT= takes whole seconds from 0 to 120" },
        { "/S /ACCEPTLICENSE /WAIT=-1 /VST3DIR=" + vst3, 3, FailureCause::other, "arguments: -1: /WAIT= takes whole seconds from 0 to 120" },
        { "/S /ACCEPTLICENSE /WAIT= /VST3DIR=" + vst3, 3, FailureCause::other, "arguments: /WAIT= takes whole seconds from 0 to 120" },
        { "/S /ACCEPTLICENSE /LOG=log /VST3DIR=" + vst3, 3, FailureCause::other, "log: log: /LOG= names no absolute file" },
        { "/S /ACCEPTLICENSE /LOG=" + s.root.getFullPathName() + " /VST3DIR=" + vst3, 3, FailureCause::other,
          "log: open " + s.root.getFullPathName() + ": Is a directory" },
    };

    for (const auto& c : cases)
    {
        const auto outcome = runBackend (c.arguments);
        EXPECT_EQ (outcome.status, c.status) << c.arguments;
        EXPECT_EQ (outcome.cause, c.cause) << c.arguments;
        EXPECT_EQ (outcome.reason, c.reason) << c.arguments;
        EXPECT_EQ (backend (c.arguments), c.status) << c.arguments;
        EXPECT_EQ (s.home.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << c.arguments;
        EXPECT_EQ (s.temp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << c.arguments;
    }
}

TEST (Outcome, InstallsWithNoReason)
{
    // The bounds of /WAIT= are accepted as well.
    for (const auto* options : { "", "/WAIT=0 ", "/WAIT=120 " })
    {
        Sandbox s;
        const auto outcome = runBackend ("/S /ACCEPTLICENSE " + juce::String (options) + "/VST3DIR=" + vst3Of (s));
        EXPECT_EQ (outcome.status, 0) << options << outcome.reason;
        EXPECT_EQ (outcome.cause, FailureCause::none) << options;
        EXPECT_EQ (outcome.reason, "") << options;
    }
}

// Without a usable HOME, "~" names no folder: the log must not land where an empty home would put it
// (the root folder; here the sandbox, which a "~" before an absolute path reaches that way).
TEST (Outcome, ALogBelowTildeNeedsAUsableHome)
{
    for (const auto* home : { "", "relative/home" })
    {
        SCOPED_TRACE (home);
        Sandbox s;
        const auto log = s.root.getChildFile ("deploy.log");
        setenv ("HOME", home, 1);

        const auto outcome = runBackend ("/S /ACCEPTLICENSE /LOG=~" + log.getFullPathName() + " /VST3DIR=/nowhere/VST3");
        EXPECT_EQ (outcome.status, 3);
        EXPECT_EQ (outcome.reason, "log: ~" + log.getFullPathName() + ": /LOG= names no absolute file");
        EXPECT_FALSE (log.exists());
    }
}

// The log names the folders and files of the user's machine: for the user alone, whatever the umask.
TEST (Outcome, TheLogIsTheUsersAlone)
{
    const UsualUmask umask;
    Sandbox s;
    const auto log = s.root.getChildFile ("deploy.log");
    EXPECT_EQ (runBackend ("/S /ACCEPTLICENSE /LOG=" + log.getFullPathName() + " /VST3DIR=" + vst3Of (s)).status, 0);
    EXPECT_EQ (modeOf (log), 0600);
}

// A file where the VST3 folder, or a folder above it, should be: the user is told the folder cannot
// be written, which is what they can act on.
TEST (Outcome, AFileInPlaceOfTheFolderIsAFolderThatCannotBeWritten)
{
    Sandbox s;
    const auto file = s.home.getChildFile ("Plug-Ins");
    ASSERT_TRUE (file.replaceWithText ("not a folder"));

    for (const auto& folder : { file, file.getChildFile ("VST3") })
    {
        const auto outcome = runBackend ("/S /ACCEPTLICENSE /VST3DIR=" + folder.getFullPathName().quoted());
        EXPECT_EQ (outcome.status, 3) << outcome.reason;
        EXPECT_EQ (outcome.cause, FailureCause::unwritableFolder) << outcome.reason;
        EXPECT_TRUE (outcome.reason.contains (file.getFullPathName())) << outcome.reason;
    }
}

// Another run, or anyone who can read the folder, holding a lock on it: the wait ends at its bound,
// or when the caller gives up, with nothing touched and the observer told once.
TEST (Outcome, AWaitForAHeldFolderEndsAtItsBoundOrWhenCancelled)
{
    for (const auto operation : { LOCK_EX, LOCK_SH })
    {
        Sandbox s;
        const juce::File vst3 (vst3Of (s));
        const HeldFolder held (vst3, operation);
        ASSERT_TRUE (held.locked);
        const auto before = s.snapshot (s.home);

        CountingObserver timedOut;
        auto outcome = runBackend ("/S /ACCEPTLICENSE /WAIT=0 /VST3DIR=" + vst3.getFullPathName(), &timedOut);
        EXPECT_EQ (outcome.status, 3);
        EXPECT_EQ (outcome.cause, FailureCause::anotherInstallation) << outcome.reason;
        EXPECT_EQ (outcome.reason, "lock: " + vst3.getFullPathName() + ": another installation held it past the wait's bound of 0 s");
        EXPECT_EQ (timedOut.waits, 1);

        CountingObserver cancelling;
        cancelling.cancelAfter = 3;
        outcome = runBackend ("/S /ACCEPTLICENSE /VST3DIR=" + vst3.getFullPathName(), &cancelling);
        EXPECT_EQ (outcome.status, 3);
        EXPECT_EQ (outcome.cause, FailureCause::cancelled) << outcome.reason;
        EXPECT_EQ (cancelling.waits, 1);
        EXPECT_EQ (cancelling.asked, 3);

        EXPECT_EQ (s.snapshot (s.home), before);
        EXPECT_EQ (s.stagingFolders(), 0);
    }
}

// The bound counts from the first lock found held, over all folders: a second held folder does
// not start the wait again, nor tell the observer twice.
TEST (Outcome, OneWaitForSeveralHeldFolders)
{
    Sandbox s;
    auto a = s.home.getChildFile ("a"), b = s.home.getChildFile ("b");
    ASSERT_TRUE (a.createDirectory() && b.createDirectory());

    // Locks are taken in the order of their inodes: a is the one waited for first.
    struct stat infoA, infoB;
    ASSERT_EQ (stat (a.getFullPathName().toRawUTF8(), &infoA), 0);
    ASSERT_EQ (stat (b.getFullPathName().toRawUTF8(), &infoB), 0);

    if (infoB.st_ino < infoA.st_ino)
        std::swap (a, b);

    auto first = std::make_unique<HeldFolder> (a, LOCK_EX);
    const HeldFolder second (b, LOCK_EX);
    ASSERT_TRUE (first->locked && second.locked);

    struct ReleasingObserver final : nativeInstaller::InstallObserver
    {
        void waitingForOtherInstallation() override { ++waits; }

        bool cancelRequested() override
        {
            // The first folder comes free after a few polls; the wait goes on for the second.
            if (++asked == 5)
                release();

            return false;
        }

        std::function<void()> release;
        int waits = 0, asked = 0;
    } observer;

    observer.release = [&first]
    { first.reset(); };
    nativeInstaller::LockWait wait;
    wait.boundMilliseconds = 300;
    wait.observer = &observer;

    const nativeInstaller::TargetLock lock ({ a, b }, wait);
    EXPECT_FALSE (lock.isHeld());
    ASSERT_TRUE (lock.getResult().failed());
    EXPECT_EQ (lock.getResult().getFailure().cause, FailureCause::anotherInstallation);
    EXPECT_EQ (observer.waits, 1);
    EXPECT_GT (observer.asked, 5);
}
} // namespace
