#include "GuiTest.h"
#include "PanelProbe.h"

#include <cstdlib>
#include <functional>

namespace
{
/** A panel in the given language, with HOME pinned so that the default folder is known. */
class PanelTest : public GuiTest
{
protected:
    PanelTest()
    {
        // Copied into a juce::String before the setenv below, because that call may invalidate the
        // pointer getenv returned.
        oldHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
        // Must come before a test builds its panel: the default folder starts from HOME, giving
        // /home/musician/Library/Audio/Plug-Ins/VST3.
        setenv ("HOME", "/home/musician", 1);
    }

    ~PanelTest() override
    {
        setenv ("HOME", oldHome.toRawUTF8(), 1);
    }

    /** Clicks like a user: a disabled button ignores it. */
    static void click (juce::Button& button)
    {
        // triggerClick only posts a message, and the button checks that it is enabled when that
        // message is handled. Without the pump a test would read the state from before the click.
        button.triggerClick();
        pump();
    }

    static void type (PanelProbe& p, const juce::String& text)
    {
        // The true asks for a change notification, which the editor posts rather than calls.
        // Without it, or without the pump, the panel would not react to the new text and the
        // Install button would keep its old state.
        p.folderEditor.setText (text, true);
        pump();
    }

    juce::String oldHome;
};

/** The page's own controls that are showing, by name. */
juce::String shownControls (PanelProbe& p)
{
    // The order here is the order of names in the result, so the expected strings in the flow
    // table must follow it, with one space between names: the folder page gives "folderLabel
    // folderEditor browseButton".
    const std::pair<juce::Component*, const char*> controls[] = {
        { &p.licenceView, "licenceView" }, { &p.acceptToggle, "acceptToggle" }, { &p.folderLabel, "folderLabel" }, { &p.folderEditor, "folderEditor" }, { &p.browseButton, "browseButton" }, { &p.statusLabel, "statusLabel" }
    };

    juce::StringArray shown;

    // isVisible reads the control's own flag. isShowing would be false throughout, since these
    // panels are not on the desktop.
    for (const auto& [control, name] : controls)
        if (control->isVisible())
            shown.add (name);

    return shown.joinIntoString (" ");
}

// One row of the page flow table: how to bring a fresh panel into a state, and what it must then
// show. The texts are pointers to translatable entries, so one row serves all three languages.
struct FlowCase
{
    const char* name;
    bool update;
    std::function<void (PanelProbe&)> steps;
    int page;
    const char* shown;
    // Whether each button is enabled; the three stay visible on each page, so a page that has no
    // use for one greys it out.
    bool back, primary, cancel;
    const Text* title; // null: the result title is checked through status below
    const Text* hint;  // null: empty
    const Text* primaryText;
    const Text* statusText; // null: not shown, not checked
};

TEST_F (PanelTest, PageFlowFollowsTheStateInEveryLanguage)
{
    const auto clickToggle = [] (PanelProbe& p)
    { click (p.acceptToggle); };
    // The toggle has to come first, since Next is disabled until the terms are accepted.
    const auto toFolder = [] (PanelProbe& p)
    {
        click (p.acceptToggle);
        click (p.primaryButton);
    };

    // Rows that call onClick() directly skip the enabled check of a real click, so they show that
    // the handlers guard the state themselves: "next without the toggle" stays on the licence page
    // although its handler ran. The two installing states differ only in busy: with true Cancel is
    // disabled, with false it is enabled, while Back and the primary button are disabled in both.
    // On the result page, status 0 gives the success texts and 3 the failure ones, and update mode
    // changes the button from Close to OK.
    const FlowCase cases[] = {
        { "new panel", false, [] (PanelProbe&) {}, Page::licence, "licenceView acceptToggle", false, false, true, &texts::licenceTitle, &texts::licenceHint, &texts::nextButton, nullptr },
        { "toggle on", false, clickToggle, Page::licence, "licenceView acceptToggle", false, true, true, &texts::licenceTitle, &texts::licenceHint, &texts::nextButton, nullptr },
        { "toggle on and off", false, [] (PanelProbe& p)
          { click (p.acceptToggle); click (p.acceptToggle); },
          Page::licence, "licenceView acceptToggle", false, false, true, &texts::licenceTitle, &texts::licenceHint, &texts::nextButton, nullptr },
        { "next without the toggle", false, [] (PanelProbe& p)
          { p.primaryButton.onClick(); },
          Page::licence, "licenceView acceptToggle", false, false, true, &texts::licenceTitle, &texts::licenceHint, &texts::nextButton, nullptr },
        { "back on the licence page", false, [] (PanelProbe& p)
          { click (p.acceptToggle); p.backButton.onClick(); },
          Page::licence, "licenceView acceptToggle", false, true, true, &texts::licenceTitle, &texts::licenceHint, &texts::nextButton, nullptr },
        { "next", false, toFolder, Page::folder, "folderLabel folderEditor browseButton", true, true, true, &texts::folderTitle, &texts::folderHint, &texts::installButton, nullptr },
        { "next, update mode", true, toFolder, Page::folder, "folderLabel folderEditor browseButton", true, true, true, &texts::folderTitle, &texts::updateFolderHint, &texts::installButton, nullptr },
        { "next, back", false, [toFolder] (PanelProbe& p)
          { toFolder (p); click (p.backButton); },
          Page::licence, "licenceView acceptToggle", false, true, true, &texts::licenceTitle, &texts::licenceHint, &texts::nextButton, nullptr },
        { "installing", false, [] (PanelProbe& p)
          { p.enter (Page::installing, true, 0); },
          Page::installing, "statusLabel", false, false, false, &texts::installingTitle, nullptr, &texts::nextButton, &texts::installingStatus },
        { "installing, handlers invoked", false, [] (PanelProbe& p)
          { p.enter (Page::installing, true, 0); p.backButton.onClick(); p.primaryButton.onClick(); },
          Page::installing, "statusLabel", false, false, false, &texts::installingTitle, nullptr, &texts::nextButton, &texts::installingStatus },
        { "installing, not busy", false, [] (PanelProbe& p)
          { p.enter (Page::installing, false, 0); p.primaryButton.onClick(); },
          Page::installing, "statusLabel", false, false, true, &texts::installingTitle, nullptr, &texts::nextButton, &texts::installingStatus },
        { "installed", false, [] (PanelProbe& p)
          { p.enter (Page::result, false, 0); },
          Page::result, "statusLabel", false, true, true, &texts::successTitle, nullptr, &texts::closeButton, &texts::successText },
        { "installed, update mode", true, [] (PanelProbe& p)
          { p.enter (Page::result, false, 0); },
          Page::result, "statusLabel", false, true, true, &texts::updateSuccessTitle, nullptr, &texts::okButton, &texts::updateSuccessText },
        { "failed", false, [] (PanelProbe& p)
          { p.enter (Page::result, false, 3); },
          Page::result, "statusLabel", false, true, true, &texts::failureTitle, nullptr, &texts::closeButton, &texts::failureText },
        { "failed, update mode", true, [] (PanelProbe& p)
          { p.enter (Page::result, false, 3); },
          Page::result, "statusLabel", false, true, true, &texts::failureTitle, nullptr, &texts::okButton, &texts::failureText },
        { "result, back invoked", false, [] (PanelProbe& p)
          { p.enter (Page::result, false, 0); p.backButton.onClick(); },
          Page::result, "statusLabel", false, true, true, &texts::successTitle, nullptr, &texts::closeButton, &texts::successText },
    };

    for (const auto language : { Language::english, Language::polish, Language::french })
    {
        for (const auto& c : cases)
        {
            // A new panel for each row and language, 16 rows by 3 languages, so no toggle, page or
            // text carries over from the row before.
            Panel panel (language, c.update);
            PanelProbe p (panel);
            c.steps (p);

            SCOPED_TRACE (juce::String (c.name) + ", language " + juce::String ((int) language));
            EXPECT_EQ (p.page, c.page);
            EXPECT_EQ (shownControls (p), juce::String (c.shown));

            for (auto* always : std::initializer_list<juce::Component*>{ &p.titleLabel, &p.hintLabel, &p.backButton, &p.primaryButton, &p.cancelButton })
                EXPECT_TRUE (always->isVisible());

            EXPECT_EQ (p.backButton.isEnabled(), c.back);
            EXPECT_EQ (p.primaryButton.isEnabled(), c.primary);
            EXPECT_EQ (p.cancelButton.isEnabled(), c.cancel);
            // Title and primaryText are dereferenced without a null check, so each row has to name
            // both; only hint and statusText may be null.
            EXPECT_EQ (p.titleLabel.getText(), localised (*c.title, language));
            EXPECT_EQ (p.hintLabel.getText(), c.hint != nullptr ? localised (*c.hint, language) : juce::String());
            EXPECT_EQ (p.primaryButton.getButtonText(), localised (*c.primaryText, language));

            if (c.statusText != nullptr)
            {
                // The label may break its text over several lines. Turning the breaks into spaces
                // compares the wording alone, not where the lines end.
                EXPECT_EQ (p.statusLabel.getText().replace ("\n", " "), localised (*c.statusText, language));
            }

            // These texts do not depend on the page or the mode, so they are checked on each row,
            // even where the control is hidden.
            EXPECT_EQ (p.acceptToggle.getButtonText(), localised (texts::acceptToggle, language));
            EXPECT_EQ (p.folderLabel.getText(), localised (texts::folderLabel, language));
            EXPECT_EQ (p.backButton.getButtonText(), localised (texts::backButton, language));
            EXPECT_EQ (p.browseButton.getButtonText(), localised (texts::browseButton, language));
            EXPECT_EQ (p.cancelButton.getButtonText(), localised (texts::cancelButton, language));
        }
    }
}

TEST_F (PanelTest, StartsAtTheTopOfTheLicenceWithTheDefaultFolder)
{
    for (const auto language : { Language::english, Language::polish, Language::french })
    {
        Panel panel (language, false);
        PanelProbe p (panel);
        EXPECT_EQ (p.licenceView.getText(), licenceText (language));
        // A caret at 0 does not by itself prove that the view is scrolled to the top, so the next
        // line also asks which character lies near the top left corner; an index under 10 is still
        // in the opening words.
        EXPECT_EQ (p.licenceView.getCaretPosition(), 0);
        EXPECT_LT (p.licenceView.getTextIndexAt (30, 20), 10); // the first line shows
        EXPECT_FALSE (p.acceptToggle.getToggleState());
        EXPECT_EQ (p.folderEditor.getText(), juce::String ("/home/musician/Library/Audio/Plug-Ins/VST3"));
        EXPECT_EQ (p.panel.getWidth(), 1000);
        EXPECT_EQ (p.panel.getHeight(), 650);
    }
}

TEST_F (PanelTest, InstallIsEnabledForATrimmedAbsoluteFolder)
{
    // The text is judged after trimming, by how it starts: "/" or "~" enables the button, while a
    // relative path, an empty text or blanks alone disable it.
    const std::pair<const char*, bool> cases[] = {
        { "  /Applications/Plug-Ins  ", true },
        { "\t/Applications/Plug-Ins\t", true },
        { "~/VST3", true },
        { "/Volumes/Audio Plug-Ins/VST3", true },
        { "/tmp/a\"b", true }, // refused by advance, not by the button
        { "VST3", false },
        { "./VST3", false },
        { "", false },
        { "   ", false },
    };

    Panel panel (Language::english, false);
    PanelProbe p (panel);
    click (p.acceptToggle);
    click (p.primaryButton);

    // One panel takes the cases in turn, so going from the quoted path to "VST3" also shows that
    // an enabled button is disabled again.
    for (const auto& [text, enabled] : cases)
    {
        type (p, text);
        EXPECT_EQ (p.primaryButton.isEnabled(), enabled) << "\"" << text << "\"";
    }
}

// The folder page keeps what the user typed across a step back to the licence.
TEST_F (PanelTest, FolderTextSurvivesBackAndNext)
{
    Panel panel (Language::english, false);
    PanelProbe p (panel);
    click (p.acceptToggle);
    click (p.primaryButton);
    // Differs from the default folder, so a page that refilled the editor on entry would be
    // caught.
    type (p, "/Volumes/Studio/VST3");
    click (p.backButton);
    // The toggle is not clicked again: it stays on across Back, and another click would turn it
    // off and disable Next.
    click (p.primaryButton);

    EXPECT_EQ (p.page, Page::folder);
    EXPECT_EQ (p.folderEditor.getText(), juce::String ("/Volumes/Studio/VST3"));
}

// Install passes only with the terms accepted and a folder that fits inside a quoted argument.
TEST_F (PanelTest, InstallRefusesAQuoteOrUnacceptedTerms)
{
    // Each case breaks one condition only: the first has accepted terms but a quote in the path,
    // the second a usable path but the terms withdrawn.
    const std::pair<const char*, bool> cases[] = { { "/tmp/a\"b", true }, { "/tmp/VST3", false } };

    for (const auto& [folder, accepted] : cases)
    {
        Panel panel (Language::english, false);
        PanelProbe p (panel);
        click (p.acceptToggle);
        click (p.primaryButton);
        type (p, folder);
        // Acceptance was needed to reach this page, so it is withdrawn only now, and without a
        // notification, which leaves Install's own check to notice it.
        p.acceptToggle.setToggleState (accepted, juce::dontSendNotification);
        // Called directly so that the handler's refusal is tested whether or not the button is
        // enabled.
        p.primaryButton.onClick();
        pump();

        EXPECT_EQ (p.page, Page::folder) << folder;
        EXPECT_FALSE (p.busy) << folder;
    }
}

/** A key's press and then its release, as the window hands them to the panel wherever the focus is. */
void tap (Panel& panel, int code, juce::ModifierKeys modifiers = {})
{
    panel.keyPressed (juce::KeyPress (code, modifiers, 0));
    panel.keyStateChanged (false);
}

// Return presses the main button, but not a second Return soon after it changed the page (a
// person's double press, already past the key-repeat guard), nor a Return with a modifier.
TEST_F (PanelTest, ReturnPressesTheMainButtonOnlyWhenMeantFor)
{
    {
        Panel panel (Language::english, false);
        PanelProbe p (panel);
        panel.addToDesktop (0);
        panel.setVisible (true);
        click (p.acceptToggle);
        tap (panel, juce::KeyPress::returnKey);
        ASSERT_EQ (p.page, Page::folder);
        juce::Thread::sleep (220);
        tap (panel, juce::KeyPress::returnKey);
        EXPECT_EQ (p.page, Page::folder);
        EXPECT_FALSE (p.busy);
    }

    Panel panel (Language::english, false);
    PanelProbe p (panel);
    panel.addToDesktop (0);
    panel.setVisible (true);
    p.enter (Page::result, false, 0);
    // Past the double-click interval, so that only the modifiers are in the way.
    juce::Thread::sleep (juce::MouseEvent::getDoubleClickTimeout() + 50);

    for (const auto modifier : { juce::ModifierKeys::altModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::shiftModifier })
    {
        tap (panel, juce::KeyPress::returnKey, juce::ModifierKeys (modifier));
        pump();
        EXPECT_FALSE (quitRequested()) << modifier;
    }

    juce::Thread::sleep (200);
    tap (panel, juce::KeyPress::returnKey);
    EXPECT_TRUE (quitRequested());
}

// A key let go where no control has the focus (the installing page) reaches the window, not the
// panel: the panel still learns of it, so the next press of that key counts as a press.
TEST_F (PanelTest, KeyReleasedWithNoFocusIsKnownToBeUp)
{
    juce::Component window;
    window.setSize (1000, 650);
    Panel panel (Language::english, false);
    window.addAndMakeVisible (panel);
    window.addToDesktop (0);
    window.setVisible (true);
    PanelProbe p (panel);
    click (p.acceptToggle);

    // Pressed while the panel had the keys, released with the focus nowhere. No message is
    // delivered from here on: the focus changes tell the panel nothing.
    panel.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_EQ (p.page, Page::folder);

    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        focused->giveAwayKeyboardFocus();

    window.getPeer()->handleKeyUpOrDown (false);

    p.backButton.onClick();
    ASSERT_EQ (p.page, Page::licence);
    // Past the double-click interval, so that only a key thought still down is in the way.
    juce::Thread::sleep (juce::MouseEvent::getDoubleClickTimeout() + 50);
    panel.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (p.page, Page::folder);
}

TEST_F (PanelTest, CancelQuits)
{
    Panel panel (Language::english, false);
    PanelProbe p (panel);
    click (p.cancelButton);
    EXPECT_TRUE (quitRequested());
}

TEST_F (PanelTest, CancelIsRefusedWhileBusy)
{
    Panel panel (Language::english, false);
    PanelProbe p (panel);
    p.enter (Page::installing, true, 0);
    click (p.cancelButton);
    // The primary button is tried as well, since on the result page the same button closes the
    // installer.
    click (p.primaryButton);
    EXPECT_FALSE (quitRequested());
}

TEST_F (PanelTest, CloseOnTheResultPageQuits)
{
    Panel panel (Language::english, false);
    PanelProbe p (panel);
    // Status 3 is a failed install, so this shows that Close quits after a failure.
    p.enter (Page::result, false, 3);
    click (p.primaryButton);
    EXPECT_TRUE (quitRequested());
}

//==============================================================================
/** The folder dialog that Browse opened: JUCE's own, as no native one is installed here. */
juce::Component* openDialog()
{
    // Null when nothing is modal, so callers assert on it before using the dialog.
    return juce::Component::getCurrentlyModalComponent();
}

juce::FileBrowserComponent* browserIn (juce::Component& dialog)
{
    // Searches depth first and returns the first match, or null if there is none. It is a
    // std::function because the lambda has to call itself, which an auto variable could not do in
    // its own initialiser.
    std::function<juce::FileBrowserComponent*(juce::Component&)> find = [&find] (juce::Component& c) -> juce::FileBrowserComponent*
    {
        if (auto* browser = dynamic_cast<juce::FileBrowserComponent*> (&c))
            return browser;

        for (auto* child : c.getChildren())
            if (auto* found = find (*child))
                return found;

        return nullptr;
    };

    return find (dialog);
}

class ChooserTest : public PanelTest
{
protected:
    void SetUp() override
    {
        // The tests look inside the dialog's component tree, which a native dialog does not have.
        if (juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << "a native folder dialog is installed; these cases drive JUCE's own";

        // createTempFile only picks an unused name, so the directory has to be made separately.
        folder = juce::File::createTempFile ("chosen");
        folder.createDirectory();
    }

    void TearDown() override
    {
        folder.deleteRecursively();
    }

    /** A panel on the folder page with text in the editor. */
    std::unique_ptr<Panel> onFolderPage (const juce::String& text)
    {
        // On the heap so that a test can destroy the panel while its dialog is open. The local
        // probe only refers to it, and each test makes its own probe on the returned panel.
        auto panel = std::make_unique<Panel> (Language::french, false);
        PanelProbe p (*panel);
        click (p.acceptToggle);
        click (p.primaryButton);
        type (p, text);
        return panel;
    }

    juce::File folder;
};

TEST_F (ChooserTest, ChosenFolderReplacesTheTextAndEnablesInstall)
{
    // A relative path keeps Install disabled, so its being enabled at the end can only come from
    // the chosen folder.
    auto panel = onFolderPage ("VST3");
    PanelProbe p (*panel);
    ASSERT_FALSE (p.primaryButton.isEnabled());
    click (p.browseButton);

    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), localised (texts::chooserTitle, Language::french));
    auto* browser = browserIn (*dialog);
    ASSERT_NE (browser, nullptr);
    // With no item picked in the list, the browser's root is the folder chosen. Code 1 below then
    // accepts the dialog, where 0 would cancel it.
    browser->setRoot (folder);
    dialog->exitModalState (1);
    pump();

    EXPECT_EQ (p.folderEditor.getText(), folder.getFullPathName());
    EXPECT_TRUE (p.primaryButton.isEnabled());
}

// The dialog opens where the typed folder is, or would be made, with the keyboard in its list
// (Return there is the keyboard test's: JUCE reads the dialog's shortcut from real key states).
TEST_F (ChooserTest, OpensAtTheNearestExistingFolderWithTheFocusInTheList)
{
    for (const auto& typed : { folder.getFullPathName(), folder.getChildFile ("not/yet/made").getFullPathName() })
    {
        auto panel = onFolderPage (typed);
        PanelProbe p (*panel);
        panel->addToDesktop (0);
        panel->setVisible (true);
        click (p.browseButton);

        auto* dialog = openDialog();
        ASSERT_NE (dialog, nullptr);
        auto* browser = browserIn (*dialog);
        ASSERT_NE (browser, nullptr);
        EXPECT_EQ (browser->getRoot(), folder) << typed;

        // Keyboard focus needs a focused window, which a bare X server grants or not.
        if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && dialog->isParentOf (focused))
        {
            EXPECT_TRUE (dynamic_cast<juce::Component*> (browser->getDisplayComponent())->hasKeyboardFocus (true));
        }

        dialog->exitModalState (0);
        pump();
    }
}

// Cancelled, or confirmed where it opened with nothing picked, the dialog chose nothing: a folder
// still to be made is not cut back to the one it would be made in.
TEST_F (ChooserTest, DialogThatChoseNothingLeavesTheText)
{
    for (const auto& typed : { folder.getFullPathName() + "/", folder.getChildFile ("missing/deeper").getFullPathName(), juce::String ("VST3") })
    {
        for (const auto confirmed : { 0, 1 })
        {
            SCOPED_TRACE (typed + (confirmed != 0 ? ", confirmed" : ", cancelled"));
            auto panel = onFolderPage (typed);
            PanelProbe p (*panel);
            click (p.browseButton);

            auto* dialog = openDialog();
            ASSERT_NE (dialog, nullptr);
            dialog->exitModalState (confirmed);
            pump();

            EXPECT_EQ (p.folderEditor.getText(), typed);
        }
    }
}

// JUCE's own dialog speaks the wizard's language, not English.
TEST_F (ChooserTest, DialogWordsFollowTheLanguage)
{
    auto panel = onFolderPage (folder.getFullPathName());
    PanelProbe p (*panel);
    click (p.browseButton);

    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    juce::StringArray words;
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        if (auto* label = dynamic_cast<juce::Label*> (&c))
            words.add (label->getText());
        else if (auto* button = dynamic_cast<juce::Button*> (&c))
            words.add (button->getButtonText());

        for (auto* child : c.getChildren())
            collect (*child);
    };
    collect (*dialog);

    for (const auto* text : { &texts::dialogFile, &texts::dialogOpen, &texts::cancelButton })
    {
        EXPECT_TRUE (words.contains (localised (*text, Language::french))) << text->english << " in " << words.joinIntoString ("|");
        EXPECT_FALSE (words.contains (text->english)) << text->english;
    }

    dialog->exitModalState (0);
    pump();
}

// Space on Browse opens the dialog, where the key is let go: back in the panel, the next Space on
// Browse is a press of its own, not a repeat of the one that opened the dialog.
TEST_F (ChooserTest, SpaceReleasedInTheDialogIsKnownToBeUp)
{
    auto panel = onFolderPage (folder.getFullPathName());
    PanelProbe p (*panel);
    panel->addToDesktop (0);
    panel->setVisible (true);
    p.browseButton.grabKeyboardFocus();
    pump();

    if (! p.browseButton.hasKeyboardFocus (false))
        GTEST_SKIP() << "the X server gave the window no keyboard focus";

    juce::Thread::sleep (juce::MouseEvent::getDoubleClickTimeout() + 50);
    const juce::KeyPress space (juce::KeyPress::spaceKey, {}, ' ');
    ASSERT_TRUE (panel->keyPressed (space));
    pump();
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    dialog->getPeer()->handleKeyUpOrDown (false);
    dialog->exitModalState (0);
    pump();

    p.browseButton.grabKeyboardFocus();
    pump (200);
    ASSERT_TRUE (p.browseButton.hasKeyboardFocus (false));
    panel->keyPressed (space);
    pump();
    EXPECT_NE (openDialog(), nullptr);

    if (auto* again = openDialog())
        again->exitModalState (0);

    pump();
}

// The dialog goes with the panel, and its completion, should it still arrive, finds no panel.
TEST_F (ChooserTest, PanelDestroyedWhileTheChooserIsOpen)
{
    auto panel = onFolderPage (folder.getFullPathName());
    PanelProbe p (*panel);
    click (p.browseButton);
    ASSERT_NE (openDialog(), nullptr);

    // The probe's references end with the panel, so nothing after this may use p.
    panel.reset();
    pump();

    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

//==============================================================================
TEST_F (PanelTest, ThemeIsTheDefaultLookAndFeelWhileThePanelLives)
{
    // Looked up before the panel: the face cache must not keep this one.
    const auto before = bodyFont (20.0f, true).getTypefacePtr();

    {
        Panel panel (Language::english, false);
        PanelProbe p (panel);
        auto& theme = p.panel.getLookAndFeel();
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &theme);
        EXPECT_EQ (&p.primaryButton.getLookAndFeel(), &theme);

        // Fonts find their face through the default look and feel, so they must give the very
        // typefaces the theme returns. Bold at 20 and at 32 share one, since size plays no part in
        // the choice.
        const auto bold = theme.getTypefaceForFont (bodyFont (20.0f, true));
        const auto regular = theme.getTypefaceForFont (bodyFont (20.0f));
        EXPECT_EQ (bodyFont (20.0f, true).getTypefacePtr(), bold);
        EXPECT_EQ (bodyFont (32.0f, true).getTypefacePtr(), bold);
        EXPECT_EQ (bodyFont (14.0f).getTypefacePtr(), regular);
        EXPECT_NE (bold, before);
    }

    // Checked after the inner scope has destroyed the panel: the cast gives null once the default
    // is no longer a Theme.
    EXPECT_EQ (dynamic_cast<Theme*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}
} // namespace
