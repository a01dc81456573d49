#pragma once

#include "LicenceView.h"
#include "Texts.h"
#include "Theme.h"
#include "installer/Outcome.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

/** The wizard's pages, in the order they are walked. */
namespace Page
{
enum : int
{
    licence = 0,
    folder = 1,
    installing = 2,
    result = 3
};
} // namespace Page

/** The full path of the home folder's "Library/Audio/Plug-Ins/VST3", empty when HOME is unusable;
    neither created nor tested. */
juce::String defaultFolder();

/** The wizard: the controls of all four pages in one fixed 1000 x 650 component, shown, enabled
    and labelled by refresh() from a few plain members.

    Panel.cpp holds the page flow and the install's start and end, PanelLayout.cpp the controls'
    places, PanelPainting.cpp the backdrop and PanelPreviews.cpp the snapshot self-check. */
class Panel : public juce::Component,
              private juce::FocusChangeListener
{
public:
    /** update: the wizard updates an installed copy ("/UPDATE"), which changes some texts and the
        install's arguments. */
    Panel (Language language, bool update);
    ~Panel() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;
    void parentHierarchyChanged() override;

    /** True while an install runs: nothing may close the wizard then, except a cancel while it
        waits for another installation (requestCancel). */
    bool isBusy() const noexcept { return busy; }

    /** Cancel, the window's close button or the system's quit request while an install runs: a run
        that still waits for another installation is told to end, and the wizard closes once it has
        ended. Any other run goes on; false then. */
    bool requestCancel();

    /** Gives the keyboard focus to the page's first control: the toggle, the folder field, or the
        primary button. */
    void focusFirstControl();

    /** The file that the install writes its log into ("/LOG="), passed on to it; empty for none. */
    void setLogFile (const juce::String& file) { logFile = file; }

    /** The bound on the install's wait for another installation ("/WAIT="), passed on to it. */
    void setWaitSeconds (const std::optional<juce::String>& seconds) { waitSeconds = seconds; }

    /** An option of the command line that the install refuses (see isOptionInOtherCase): Install then
        ends on the failure page with that cause, nothing touched; empty for none. */
    void refuseOption (const juce::String& token) { refusedOption = token; }

    /** Renders every page in every language into folder and writes the verdict; true when all checks pass. */
    bool savePreviews (const juce::File& folder);

private:
    /** Re-derives every text, visibility and enablement from the state, then repaints. */
    void refresh();
    /** The primary button's action: the next page, the install start, or quitting. */
    void advance();
    /** Shows the installing page and runs the install into folder on the worker thread. */
    void startInstall (const juce::String& folder);
    /** The install's end, on the message thread: the result page for the status code. */
    void showResult (const nativeInstaller::Outcome& outcome);
    /** On the message thread: the install waits for another installation, and may be cancelled. */
    void showWaiting();
    /** Return and Space on the primary button: ignored as hasty clicks are, and while the key is
        held from an earlier press (key repeat). */
    bool pressByKey (juce::Button& button);
    /** Takes the keys that are up now out of those held down; released says that one went up just
        now (else it went up at some time unseen). */
    void forgetReleasedKeys (bool released);
    /** True within the double-click interval after the page changed. */
    bool pageJustChanged() const;
    /** True while the key is down from an earlier press: this press is its key repeat. */
    bool isHeld (int code) const;
    /** True for a Space so soon after the page changed, or held since, that it was meant for the
        control that changed it: the double or held Space of a Next or Back. */
    bool isHastySpace (const juce::KeyPress& key);
    void globalFocusChanged (juce::Component* focusedComponent) override;
    /** The page's own controls, in the order the keyboard walks them. */
    juce::Array<juce::Component*> focusOrder();
    void openChooser();
    /** True when the primary button was pressed too soon after it changed its meaning. */
    bool isHastyPrimaryClick() const;

    /** A button that leaves every key to the panel: Return is the primary button's wherever the
        focus is, and Space presses the focused button. */
    template <typename ButtonType>
    struct KeyButton : public ButtonType
    {
        bool keyPressed (const juce::KeyPress&) override { return false; }
    };

    /** The folder field's caption: attached to the field for assistive technologies, but kept at
        its own place instead of the one JUCE gives attached labels. */
    struct FieldLabel : public juce::Label
    {
        void componentMovedOrResized (juce::Component&, bool, bool) override {}
    };

    /** Key releases anywhere in the window: with no control focused (the installing page), and
        wherever else the focus went, they never reach the panel itself. */
    struct WindowKeys : public juce::KeyListener
    {
        explicit WindowKeys (Panel& p)
            : panel (p)
        {
        }

        bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }
        bool keyStateChanged (bool isKeyDown, juce::Component*) override;

        Panel& panel;
        juce::Component::SafePointer<juce::Component> window;
    };

    /** Keys into the folder field before the field takes them: a Space meant for Next must type nothing. */
    struct FieldKeys : public juce::KeyListener
    {
        explicit FieldKeys (Panel& p)
            : panel (p)
        {
        }

        bool keyPressed (const juce::KeyPress& key, juce::Component*) override { return panel.isHastySpace (key); }

        Panel& panel;
    };

    /** The time of a mouse press on the primary button that has not yet ended in a click. */
    struct PressWatch : public juce::MouseListener
    {
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

        bool pending = false;
        juce::uint32 pressedAt = 0;
    };

    // Declaration order is construction order: the theme outlives every control.
    Theme theme;
    PressWatch primaryPress;
    const bool update;
    Language language;
    int page = Page::licence;
    int shownPage = Page::licence;
    bool pageChanged = false;
    juce::uint32 pageChangedAt = 0;
    bool busy = false;
    int status = 0;
    nativeInstaller::FailureCause cause = nativeInstaller::FailureCause::none;
    bool waiting = false;
    bool closeWhenDone = false;
    // Shared with the worker, which may outlive the panel.
    std::shared_ptr<std::atomic<bool>> cancelFlag = std::make_shared<std::atomic<bool>> (false);
    juce::String logFile, refusedOption;
    std::optional<juce::String> waitSeconds;
    // Keys pressed and not yet released: a repeat of one is no new press.
    juce::Array<int> keysDown;
    int releasedKey = 0;
    juce::uint32 releasedAt = 0;
    WindowKeys windowKeys{ *this };
    FieldKeys fieldKeys{ *this };
    LicenceView licenceView;
    juce::TextEditor folderEditor;
    KeyButton<juce::ToggleButton> acceptToggle;
    KeyButton<juce::TextButton> backButton, primaryButton, cancelButton, browseButton;
    juce::Label titleLabel, hintLabel;
    FieldLabel folderLabel;
    juce::Label statusLabel;
    /** Return in JUCE's own folder dialog, taken from the key event itself: the dialog's button shortcut
        reads the key's state when it handles the event, and a quick tap is already up by then. */
    struct ReturnConfirms : public juce::KeyListener
    {
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override;

        juce::Component::SafePointer<juce::Button> confirm;
    };

    // Before the chooser, so that it outlives the dialog it listens to.
    ReturnConfirms chooserReturn;
    std::unique_ptr<juce::FileChooser> chooser;
    // The folder the dialog showed as it opened: chosen there, nothing was chosen.
    juce::File chooserStart;
    std::thread worker;

    // The GUI tests drive and read the controls and the state through it (tests/gui/PanelProbe.h).
    friend struct PanelProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Panel)
};
