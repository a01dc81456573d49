#pragma once

#include "wizard/Panel.h"

/** A panel's controls and state, for the tests that drive it as a user would and read what it
    shows; the product reaches none of them. */
struct PanelProbe
{
    explicit PanelProbe (Panel& p)
        : panel (p)
    {
    }

    /** As the panel does after each change of its state. */
    void refresh() { panel.refresh(); }

    /** Puts the panel on page with the given state, as the install's start and end do. */
    void enter (int newPage, bool isBusy, int newStatus)
    {
        page = newPage;
        busy = isBusy;
        status = newStatus;
        refresh();
    }

    /** The install's end and its wait, as the worker hands them to the message thread. */
    void showResult (const nativeInstaller::Outcome& outcome) { panel.showResult (outcome); }
    void showWaiting() { panel.showWaiting(); }
    bool cancelRequested() const { return panel.cancelFlag->load(); }

    Panel& panel;
    int& page = panel.page;
    bool& busy = panel.busy;
    int& status = panel.status;
    nativeInstaller::FailureCause& cause = panel.cause;
    std::thread& worker = panel.worker;
    juce::TextEditor& licenceView = panel.licenceView;
    juce::TextEditor& folderEditor = panel.folderEditor;
    juce::ToggleButton& acceptToggle = panel.acceptToggle;
    juce::TextButton& backButton = panel.backButton;
    juce::TextButton& primaryButton = panel.primaryButton;
    juce::TextButton& cancelButton = panel.cancelButton;
    juce::TextButton& browseButton = panel.browseButton;
    juce::Label& titleLabel = panel.titleLabel;
    juce::Label& hintLabel = panel.hintLabel;
    juce::Label& folderLabel = panel.folderLabel;
    juce::Label& statusLabel = panel.statusLabel;
};
