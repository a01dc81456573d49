#include "GuiTest.h"
#include "PanelProbe.h"
#include "tests/unit/Sandbox.h"

#include "installer/StopSignals.h"

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
/** A real install through the panel, into a sandboxed HOME and TMPDIR. */
class WorkerTest : public GuiTest
{
protected:
    /** A panel on the folder page with the terms accepted and text in the folder editor. */
    static std::unique_ptr<Panel> onFolderPage (const juce::String& text, bool update = false)
    {
        auto panel = std::make_unique<Panel> (Language::polish, update);
        PanelProbe p (*panel);
        p.acceptToggle.triggerClick();
        pump();
        p.primaryButton.triggerClick();
        pump();
        p.folderEditor.setText (text, true);
        return panel;
    }

    /** Delivers messages until the panel reaches the result page; false after 30 s without. */
    static bool waitForResult (PanelProbe& p)
    {
        for (int i = 0; i < 600 && p.page != Page::result; ++i)
            pump (50);

        return p.page == Page::result;
    }

    Sandbox sandbox;
};

/** Whether the VST3 bundle's executable is in place, with its execute bits. */
bool installedIn (const juce::File& vst3Folder)
{
    const auto executable = vst3Folder.getChildFile ("Torvel Quenix Lite.vst3/Contents/MacOS/Torvel Quenix Lite");
    return executable.existsAsFile() && isExecutable (executable);
}

struct InstallCase
{
    const char* name;
    bool update;
    bool blocked; // a plain file where the VST3 folder would go
    int status;
    const Text* title;
    const Text* text;
    const Text* primary;
};

TEST_F (WorkerTest, InstallingPageWhileItRunsThenTheResultOfBackend)
{
    const InstallCase cases[] = {
        { "installed", false, false, 0, &texts::successTitle, &texts::successText, &texts::closeButton },
        { "updated", true, false, 0, &texts::updateSuccessTitle, &texts::updateSuccessText, &texts::okButton },
        { "VST3 folder cannot be made", false, true, 3, &texts::failureTitle, &texts::failureText, &texts::closeButton },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto vst3 = sandbox.home.getChildFile ("Music/VST3 Plug-Ins");
        vst3.getParentDirectory().createDirectory();

        if (c.blocked)
            vst3.replaceWithText ("not a folder");

        auto panel = onFolderPage ("  " + vst3.getFullPathName() + " ", c.update);
        PanelProbe p (*panel);
        p.primaryButton.onClick();

        // Before any message is delivered, so before the result can have arrived.
        EXPECT_EQ (p.page, Page::installing);
        EXPECT_TRUE (p.busy);
        EXPECT_TRUE (p.worker.joinable());
        EXPECT_FALSE (p.backButton.isEnabled());
        EXPECT_FALSE (p.primaryButton.isEnabled());
        EXPECT_FALSE (p.cancelButton.isEnabled());
        EXPECT_EQ (p.titleLabel.getText(), localised (texts::installingTitle, Language::polish));
        EXPECT_TRUE (p.statusLabel.isVisible());

        ASSERT_TRUE (waitForResult (p));
        EXPECT_EQ (p.status, c.status);
        EXPECT_FALSE (p.busy);
        EXPECT_FALSE (p.backButton.isEnabled());
        EXPECT_TRUE (p.primaryButton.isEnabled());
        EXPECT_TRUE (p.cancelButton.isEnabled());
        EXPECT_EQ (p.titleLabel.getText(), localised (*c.title, Language::polish));
        EXPECT_EQ (p.statusLabel.getText().upToFirstOccurrenceOf ("\n\n", false, false).replace ("\n", " "), localised (*c.text, Language::polish));
        EXPECT_EQ (p.primaryButton.getButtonText(), localised (*c.primary, Language::polish));

        // The trimmed folder reached backend; a failure left the plain file as it was.
        EXPECT_EQ (installedIn (vst3), c.status == 0);
        EXPECT_EQ (vst3.existsAsFile(), c.blocked);
        EXPECT_EQ (sandbox.stagingFolders(), 0);

        panel.reset();
        sandbox.home.getChildFile ("Music").deleteRecursively();
    }
}

// An option that a silent install refuses (see isOptionInOtherCase) ends the wizard's install the
// same way, on the failure page with its cause: nothing is touched.
TEST_F (WorkerTest, AnOptionInOtherLetterCaseEndsOnTheFailurePageWithItsCause)
{
    auto panel = onFolderPage (defaultFolder());
    PanelProbe p (*panel);
    panel->refuseOption ("/wait=2");
    p.primaryButton.onClick();

    ASSERT_TRUE (waitForResult (p));
    EXPECT_EQ (p.status, 3);
    EXPECT_EQ (p.titleLabel.getText(), localised (texts::failureTitle, Language::polish));
    EXPECT_EQ (juce::StringArray::fromLines (p.statusLabel.getText()).strings.getLast(),
               localised (texts::optionCaseCause, Language::polish));
    EXPECT_EQ (sandbox.home.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (sandbox.stagingFolders(), 0);
}

// Quitting during an install destroys the panel while the worker runs: the destructor must wait for
// backend, and the result posted afterwards must find no panel.
TEST_F (WorkerTest, DestroyedPanelWaitsForTheInstallAndIgnoresItsResult)
{
    auto panel = onFolderPage (defaultFolder());
    PanelProbe p (*panel);
    p.primaryButton.onClick();
    ASSERT_TRUE (p.busy);

    panel.reset();

    // Joined, not detached: the install had finished by the time the panel was gone.
    EXPECT_TRUE (installedIn (juce::File (defaultFolder())));
    EXPECT_EQ (sandbox.stagingFolders(), 0);

    // A new panel of the same size most likely takes the old one's memory: a result delivered
    // through a dangling pointer would move it to the result page.
    auto next = std::make_unique<Panel> (Language::english, false);
    PanelProbe n (*next);
    pump (300);
    EXPECT_EQ (n.page, Page::licence);
    EXPECT_FALSE (n.busy);
    EXPECT_EQ (n.status, 0);
}

// The folder field's text reaches the same reading as a silent folder argument: ".." resolved on
// the text, a tab kept as part of the name.
TEST_F (WorkerTest, TypedFolderIsReadLikeTheSilentOne)
{
    const std::pair<const char*, juce::File> cases[] = {
        { "~/../Shared/VST3", sandbox.root.getChildFile ("Shared/VST3") },
        { "~/a/../../home/b/./VST3", sandbox.home.getChildFile ("b/VST3") },
        { "~/Plug\tIns", sandbox.home.getChildFile ("Plug\tIns") },
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text);
        auto panel = onFolderPage (text);
        PanelProbe p (*panel);
        p.primaryButton.onClick();
        ASSERT_TRUE (waitForResult (p));
        EXPECT_EQ (p.status, 0);
        EXPECT_TRUE (installedIn (expected));
    }
}

// A stop signal the wizard gets is the system's quit request, which a running install refuses: it
// must not stop the install, as it stops a silent one.
TEST_F (WorkerTest, StopSignalLeavesTheInstallRunning)
{
    nativeInstaller::catchStopSignals (nativeInstaller::StopSignalUse::quitRequest);
    std::raise (SIGTERM);
    ASSERT_TRUE (nativeInstaller::quitRequested());

    auto panel = onFolderPage (defaultFolder());
    PanelProbe p (*panel);
    p.primaryButton.onClick();
    ASSERT_TRUE (waitForResult (p));
    EXPECT_EQ (p.status, 0);
    EXPECT_TRUE (installedIn (juce::File (defaultFolder())));
}

// The wizard's "/WAIT=" reaches the install: with 0 it gives up at once on a folder that another
// installation holds (the default would wait 60 s), and a bound the install refuses fails it.
TEST_F (WorkerTest, WaitBoundReachesTheInstall)
{
    const auto components = sandbox.home.getChildFile ("Library/Audio/Plug-Ins/Components");
    ASSERT_TRUE (components.createDirectory());
    const auto held = open (components.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE (held, 0);
    ASSERT_EQ (flock (held, LOCK_EX), 0);

    const std::pair<const char*, nativeInstaller::FailureCause> cases[] = {
        { "0", nativeInstaller::FailureCause::anotherInstallation },
        { "121", nativeInstaller::FailureCause::other },
    };

    for (const auto& [seconds, cause] : cases)
    {
        SCOPED_TRACE (seconds);
        auto panel = onFolderPage (defaultFolder());
        PanelProbe p (*panel);
        panel->setWaitSeconds (juce::String (seconds));
        p.primaryButton.onClick();
        ASSERT_TRUE (waitForResult (p));
        EXPECT_EQ (p.status, 3);
        EXPECT_EQ (p.panel.isBusy(), false);
        EXPECT_EQ (p.cause, cause);
    }

    close (held);
    EXPECT_FALSE (installedIn (juce::File (defaultFolder())));
}
} // namespace
