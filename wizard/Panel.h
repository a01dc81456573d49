#pragma once

#include "Texts.h"
#include "Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>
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
class Panel : public juce::Component
{
public:
    /** update: the wizard updates an installed copy ("/UPDATE"), which changes some texts and the
        install's arguments. */
    Panel (Language language, bool update);
    ~Panel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** True while an install runs: nothing may close the wizard then. */
    bool isBusy() const noexcept { return busy; }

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
    void showResult (int code);
    void openChooser();
    /** True when the primary button was pressed too soon after it changed its meaning. */
    bool isHastyPrimaryClick() const;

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
    juce::TextEditor licenceView, folderEditor;
    juce::ToggleButton acceptToggle;
    juce::TextButton backButton, primaryButton, cancelButton, browseButton;
    juce::Label titleLabel, hintLabel, folderLabel, statusLabel;
    std::unique_ptr<juce::FileChooser> chooser;
    std::thread worker;

    // The GUI tests drive and read the controls and the state through it (tests/gui/PanelProbe.h).
    friend struct PanelProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Panel)
};
