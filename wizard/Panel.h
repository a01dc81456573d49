#pragma once

#include "LicenceView.h"
#include "Texts.h"
#include "Theme.h"
#include "installer/Outcome.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <memory>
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
    // Keys pressed and not yet released: a repeat of one is no new press.
    juce::Array<int> keysDown;
    int releasedKey = 0;
    juce::uint32 releasedAt = 0;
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
    std::thread worker;

    // The GUI tests drive and read the controls and the state through it (tests/gui/PanelProbe.h).
    friend struct PanelProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Panel)
};
