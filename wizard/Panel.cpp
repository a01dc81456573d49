#include "Panel.h"
#include "InstallArguments.h"
#include "StatusLines.h"
#include "installer/Backend.h"
#include "installer/Locations.h"

#include <system_error>
#include <utility>

namespace
{
/** The first component of the type among parent's descendants, depth first, that accepts takes. */
template <typename ComponentType, typename Predicate>
ComponentType* findChild (juce::Component& parent, const Predicate& accepts)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<ComponentType*> (child); found != nullptr && accepts (*found))
            return found;

        if (auto* found = findChild<ComponentType> (*child, accepts))
            return found;
    }

    return nullptr;
}

/** The first component of the type among parent's descendants, depth first. */
template <typename ComponentType>
ComponentType* findChild (juce::Component& parent)
{
    return findChild<ComponentType> (parent, [] (ComponentType&)
                                     { return true; });
}
} // namespace

juce::String defaultFolder()
{
    // No default from a HOME the install would refuse: the field then starts empty.
    const auto home = nativeInstaller::homeFolder();
    return home.has_value() ? home->getChildFile ("Library/Audio/Plug-Ins/VST3").getFullPathName() : juce::String();
}

Panel::Panel (Language languageToUse, bool updateMode)
    : update (updateMode)
    , language (languageToUse)
{
    setOpaque (true);
    setPaintingIsUnclipped (true);
    setLookAndFeel (&theme);
    juce::LookAndFeel::setDefaultLookAndFeel (&theme);
    // Faces already looked up under the previous default look-and-feel stay cached by name.
    juce::Typeface::clearTypefaceCache();
    setSize (1000, 650);

    for (auto* control : std::initializer_list<juce::Component*>{ &licenceView, &folderEditor, &acceptToggle, &backButton, &primaryButton, &cancelButton, &browseButton, &titleLabel, &hintLabel, &folderLabel, &statusLabel })
        addAndMakeVisible (control);

    licenceView.setMultiLine (true, true);
    licenceView.setReadOnly (true);
    licenceView.setCaretVisible (false);
    licenceView.setScrollbarsShown (true);
    licenceView.setFont (bodyFont (16.0f));
    licenceView.setLineSpacing (1.2f);
    licenceView.setIndents (18, 14);
    // Whole lines only: the view ends below the thirteenth line (14 + 13 x 19.2 units), the
    // editor's box and outline keep their size.
    licenceView.setBorder (juce::BorderSize<int> (1, 1, 14, 1));
    licenceView.setEscapeAndReturnKeysConsumed (false);

    folderEditor.setFont (bodyFont (17.0f));
    // Centred in its box, in line with the Browse button beside it. JUCE centres the line below
    // the top indent, so the indent would push it down.
    folderEditor.setJustification (juce::Justification::centredLeft);
    // The licence text's margin; it leaves room for the mark of a path that goes on to the left.
    folderEditor.setIndents (18, 0);
    // The same margin at the right for the end of a long path, which JUCE scrolls up to its right
    // border: its 3 units, 14 short of the 1 + 18 at the left.
    folderEditor.setBorder (juce::BorderSize<int> (1, 1, 1, 17));
    folderEditor.setEscapeAndReturnKeysConsumed (false);
    folderEditor.setText (defaultFolder(), false);
    folderEditor.moveCaretToEnd();
    folderEditor.addKeyListener (&fieldKeys);
    folderLabel.attachToComponent (&folderEditor, false);
    folderEditor.onTextChange = [this]
    { refresh(); };

    titleLabel.setFont (bodyFont (32.0f, true));
    hintLabel.setFont (bodyFont (18.0f));
    folderLabel.setFont (bodyFont (18.0f));
    statusLabel.setFont (bodyFont (20.0f));

    for (auto* label : std::initializer_list<juce::Label*>{ &titleLabel, &hintLabel, &folderLabel, &statusLabel })
    {
        label->setColour (juce::Label::textColourId, palette::paper);
        // A text that does not fit wraps instead of being squeezed.
        label->setMinimumHorizontalScale (1.0f);
    }

    statusLabel.setJustificationType (juce::Justification::topLeft);

    primaryButton.getProperties().set ("primary", true);

    // The toggle has already flipped its state when onClick runs.
    acceptToggle.onClick = [this]
    { refresh(); };
    primaryButton.addMouseListener (&primaryPress, false);
    primaryButton.onClick = [this]
    {
        if (! isHastyPrimaryClick())
            advance();
    };
    backButton.onClick = [this]
    {
        if (page == Page::folder)
        {
            page = Page::licence;
            refresh();
        }
    };
    // Enabled while busy only when the install waits and can still be told to end.
    cancelButton.onClick = [this]
    {
        if (! requestCancel())
            juce::JUCEApplicationBase::quit();
    };
    browseButton.onClick = [this]
    { openChooser(); };

    licenceView.setText (licenceText (language), false);
    licenceView.setCaretPosition (0);

    // Tab walks each page's controls as they read, and stays within the panel.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setWantsKeyboardFocus (false);

    for (auto* label : std::initializer_list<juce::Label*>{ &titleLabel, &hintLabel, &folderLabel, &statusLabel })
        label->setWantsKeyboardFocus (false);

    juce::Desktop::getInstance().addFocusChangeListener (this);

    refresh();
}

Panel::~Panel()
{
    if (worker.joinable())
        worker.join();

    primaryButton.removeMouseListener (&primaryPress);
    folderEditor.removeKeyListener (&fieldKeys);

    if (auto* window = windowKeys.window.getComponent())
        window->removeKeyListener (&windowKeys);

    juce::Desktop::getInstance().removeFocusChangeListener (this);

    // Neither JUCE nor a control may reach the theme once it is gone.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

void Panel::refresh()
{
    const auto onLicence = page == Page::licence;
    const auto onFolder = page == Page::folder;
    const auto onInstalling = page == Page::installing;
    const auto onResult = page == Page::result;

    const auto pageAppears = page != shownPage;

    if (pageAppears)
    {
        shownPage = page;
        pageChanged = true;
        pageChangedAt = juce::Time::getMillisecondCounter();
    }

    licenceView.setVisible (onLicence);
    acceptToggle.setVisible (onLicence);
    folderEditor.setVisible (onFolder);
    browseButton.setVisible (onFolder);
    folderLabel.setVisible (onFolder);
    statusLabel.setVisible (onInstalling || onResult);

    if (onLicence)
        titleLabel.setText (localised (texts::licenceTitle, language), juce::dontSendNotification);
    else if (onFolder)
        titleLabel.setText (localised (texts::folderTitle, language), juce::dontSendNotification);
    else if (onInstalling)
        titleLabel.setText (localised (texts::installingTitle, language), juce::dontSendNotification);
    else if (onResult)
        titleLabel.setText (resultTitle (language, status, update), juce::dontSendNotification);

    if (onLicence)
        hintLabel.setText (localised (texts::licenceHint, language), juce::dontSendNotification);
    else if (onFolder)
        hintLabel.setText (folderHint (language, update), juce::dontSendNotification);
    else
        hintLabel.setText ({}, juce::dontSendNotification);

    acceptToggle.setButtonText (localised (texts::acceptToggle, language));
    folderLabel.setText (localised (texts::folderLabel, language), juce::dontSendNotification);
    backButton.setButtonText (localised (texts::backButton, language));
    browseButton.setButtonText (localised (texts::browseButton, language));
    cancelButton.setButtonText (localised (texts::cancelButton, language));

    if (onResult)
        primaryButton.setButtonText (resultButton (language, update));
    else if (onFolder)
        primaryButton.setButtonText (localised (texts::installButton, language));
    else
        primaryButton.setButtonText (localised (texts::nextButton, language));

    backButton.setEnabled (onFolder && ! busy);

    // Double quotes and the toggle are advance()'s tests, not the button's.
    const auto canGoOn = onLicence  ? acceptToggle.getToggleState()
                         : onFolder ? juce::File::isAbsolutePath (folderEditor.getText().trim())
                                    : onResult;
    primaryButton.setEnabled (! busy && canGoOn);
    cancelButton.setEnabled (! busy || (waiting && ! cancelFlag->load()));

    // Broken here, not by the label: JUCE 7 and 8 would wrap them differently.
    const auto statusWidth = (float) statusLabel.getWidth();
    const auto statusFont = statusLabel.getFont();

    if (onInstalling)
    {
        statusLabel.setText (balancedLines (localised (waiting ? texts::waitingStatus : texts::installingStatus, language), statusFont, statusWidth),
                             juce::dontSendNotification);
    }
    else if (onResult)
    {
        auto text = balancedLines (resultText (language, status, update), statusFont, statusWidth);
        const auto causeLine = status != 0 ? failureCauseText (language, cause) : juce::String();

        if (causeLine.isNotEmpty())
            text << "\n\n"
                 << balancedLines (causeLine, statusFont, statusWidth);

        statusLabel.setText (text, juce::dontSendNotification);
    }

    // Names for assistive technologies; the labels name themselves by their text.
    licenceView.setTitle (localised (texts::licenceTitle, language));
    licenceView.setDescription (localised (texts::licenceHint, language));
    folderEditor.setTitle (folderLabel.getText());
    folderEditor.setDescription (folderHint (language, update));
    browseButton.setDescription (localised (texts::chooserTitle, language));

    for (auto* button : std::initializer_list<juce::Button*>{ &acceptToggle, &backButton, &primaryButton, &cancelButton, &browseButton })
        button->setTitle (button->getButtonText());

    const auto order = focusOrder();

    for (int i = 0; i < order.size(); ++i)
        order[i]->setExplicitFocusOrder (i + 1);

    if (pageAppears)
    {
        focusFirstControl();
        juce::AccessibilityHandler::postAnnouncement (titleLabel.getText(), juce::AccessibilityHandler::AnnouncementPriority::high);
    }

    repaint();
}

juce::Array<juce::Component*> Panel::focusOrder()
{
    if (page == Page::licence)
        return { &licenceView, &acceptToggle, &backButton, &primaryButton, &cancelButton };

    if (page == Page::folder)
        return { &folderEditor, &browseButton, &backButton, &primaryButton, &cancelButton };

    return { &backButton, &primaryButton, &cancelButton };
}

void Panel::focusFirstControl()
{
    juce::Component* first = page == Page::licence  ? static_cast<juce::Component*> (&acceptToggle)
                             : page == Page::folder ? static_cast<juce::Component*> (&folderEditor)
                                                    : &primaryButton;

    // The installing page's buttons are all disabled; Cancel is the one that can come alive.
    if (page == Page::installing)
        first = &cancelButton;

    if (first->isShowing() && first->isEnabled())
        first->grabKeyboardFocus();
    else if (auto* focused = getCurrentlyFocusedComponent(); focused != nullptr && isParentOf (focused))
        focused->giveAwayKeyboardFocus();
}

void Panel::globalFocusChanged (juce::Component*)
{
    // Back from a dialog, a key let go there was never seen here.
    forgetReleasedKeys (false);

    // The folder field shows the end of its path whenever the user is not working in it.
    if (! folderEditor.hasKeyboardFocus (true))
        folderEditor.moveCaretToEnd();

    repaint();
}

bool Panel::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    const auto fresh = ! isHeld (code);
    keysDown.addIfNotAlreadyThere (code);

    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    if (code == juce::KeyPress::escapeKey)
    {
        if (fresh && cancelButton.isEnabled())
            cancelButton.onClick();

        return true;
    }

    if (code == juce::KeyPress::returnKey)
    {
        if (fresh)
            pressByKey (primaryButton);

        return true;
    }

    if (code == juce::KeyPress::spaceKey)
    {
        if (auto* button = dynamic_cast<juce::Button*> (getCurrentlyFocusedComponent()); button != nullptr && isParentOf (button))
        {
            // Soon after the page changed, the press was meant for the button that changed it.
            if (fresh && ! pageJustChanged())
                pressByKey (*button);

            return true;
        }
    }

    return false;
}

bool Panel::keyStateChanged (bool)
{
    forgetReleasedKeys (true);
    return false;
}

bool Panel::WindowKeys::keyStateChanged (bool, juce::Component*)
{
    panel.forgetReleasedKeys (true);
    return false;
}

void Panel::parentHierarchyChanged()
{
    auto* window = getTopLevelComponent();

    if (window == windowKeys.window.getComponent())
        return;

    if (auto* old = windowKeys.window.getComponent())
        old->removeKeyListener (&windowKeys);

    windowKeys.window = window;
    window->addKeyListener (&windowKeys);
}

void Panel::forgetReleasedKeys (bool released)
{
    // JUCE leaves out the releases of a key's repeats: a key found up here was let go.
    for (int i = keysDown.size(); --i >= 0;)
    {
        if (! juce::KeyPress::isKeyCurrentlyDown (keysDown[i]))
        {
            if (released)
            {
                releasedKey = keysDown[i];
                releasedAt = juce::Time::getMillisecondCounter();
            }

            keysDown.remove (i);
        }
    }
}

bool Panel::pageJustChanged() const
{
    return pageChanged && (int) (juce::Time::getMillisecondCounter() - pageChangedAt) < juce::MouseEvent::getDoubleClickTimeout();
}

bool Panel::isHeld (int code) const
{
    // JUCE takes a repeat's release for a real one when the repeat's press has not reached the
    // queue yet, and a busy machine may keep the two apart: a press that comes within 150 ms of
    // its key's release is taken as a repeat (a person's second press comes later).
    const auto justReleased = releasedKey == code && juce::Time::getMillisecondCounter() - releasedAt < 150;
    return keysDown.contains (code) || justReleased;
}

bool Panel::isHastySpace (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();

    // Held since it pressed Next or Back, or pressed again as a double click is. The field's own
    // keys never reach the panel, so only a press it refuses is counted as held.
    if (code != juce::KeyPress::spaceKey || ! (isHeld (code) || pageJustChanged()))
        return false;

    keysDown.addIfNotAlreadyThere (code);
    return true;
}

bool Panel::pressByKey (juce::Button& button)
{
    if (! button.isEnabled() || ! button.isShowing())
        return false;

    if (&button == &primaryButton)
    {
        // As for the mouse: soon after the page changed, the press was meant for the button's
        // old meaning (a double Return on Next), and it must not install unseen.
        if (pageJustChanged())
            return false;

        advance();
        return true;
    }

    // As a mouse click: a toggle flips first, then onClick runs.
    button.triggerClick();
    return true;
}

bool Panel::requestCancel()
{
    if (! busy)
        return false;

    if (waiting && ! cancelFlag->load())
    {
        cancelFlag->store (true);
        closeWhenDone = true;
        refresh();
    }

    return true;
}

void Panel::showWaiting()
{
    if (! busy || waiting)
        return;

    waiting = true;
    refresh();
    focusFirstControl();
}

void Panel::advance()
{
    if (busy)
        return;

    if (page == Page::result)
    {
        juce::JUCEApplicationBase::quit();
    }
    else if (page == Page::licence)
    {
        if (acceptToggle.getToggleState())
        {
            page = Page::folder;
            refresh();
        }
    }
    else if (page == Page::folder)
    {
        // The folder travels to the install inside a quoted argument, so it may hold no quote.
        const auto folder = folderEditor.getText().trim();

        if (acceptToggle.getToggleState() && juce::File::isAbsolutePath (folder) && ! folder.containsChar ('"'))
            startInstall (folder);
    }
}

bool Panel::isHastyPrimaryClick() const
{
    // Next, Install and Close share one place: the second click of a double click on Next would
    // otherwise install into the default folder unseen, and a third would close the result page.
    // Keyboard clicks and direct calls have no press and are never hasty.
    if (! primaryPress.pending || ! pageChanged)
        return false;

    // Negative for a press from before the change, which was meant for the button's old meaning.
    const auto sinceChange = (int) (primaryPress.pressedAt - pageChangedAt);
    return sinceChange < juce::MouseEvent::getDoubleClickTimeout();
}

void Panel::PressWatch::mouseDown (const juce::MouseEvent&)
{
    pending = true;
    pressedAt = juce::Time::getMillisecondCounter();
}

void Panel::PressWatch::mouseUp (const juce::MouseEvent&)
{
    // The button's own mouseUp, which clicks, runs before its listeners'.
    pending = false;
}

void Panel::openChooser()
{
    // A relative or empty text gives no starting point: juce::File would resolve it against the
    // working directory (and assert in debug builds).
    const auto text = folderEditor.getText().trim();
    auto start = juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();

    // The typed folder, or where it would be made: its nearest folder that exists.
    while (start != juce::File() && ! start.isDirectory() && start.getParentDirectory() != start)
        start = start.getParentDirectory();

    // JUCE's own dialog takes its words through TRANS as it is made.
    if (! juce::FileChooser::isPlatformDialogAvailable())
        juce::LocalisedStrings::setCurrentMappings (frameworkStrings (language).release());

    chooser = std::make_unique<juce::FileChooser> (localised (texts::chooserTitle, language), start, juce::String(), true, false, nullptr);
    chooserStart = start;

    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [safeThis = juce::Component::SafePointer<Panel> (this)] (const juce::FileChooser& finished)
                          {
                              if (safeThis == nullptr)
                                  return;

                              const auto result = finished.getResult();

                              // Confirmed where it opened, the dialog chose nothing: the typed
                              // folder, which may not exist yet, stays as it was written.
                              if (result == juce::File() || result == safeThis->chooserStart)
                                  return;

                              // With notification: onTextChange refreshes the Install button.
                              safeThis->folderEditor.setText (result.getFullPathName(), true);
                              safeThis->folderEditor.moveCaretToEnd();
                          });

    // JUCE's own dialog, where there is no native one (Linux): the focus goes into its folder list,
    // and Return, there with no row picked or in the name field, confirms the folder shown, as
    // the dialog's OK button would.
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
    {
        if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::TopLevelWindow::getTopLevelWindow (i)))
        {
            if (auto* browser = findChild<juce::FileBrowserComponent> (*dialog))
            {
                // Where it opened (for a start that is no folder, wherever JUCE chose).
                chooserStart = browser->getRoot();

                if (auto* nameField = findChild<juce::TextEditor> (*browser))
                    nameField->setEscapeAndReturnKeysConsumed (false);

                if (auto* list = dynamic_cast<juce::Component*> (browser->getDisplayComponent()))
                    list->grabKeyboardFocus();
            }

            const juce::KeyPress returnKey (juce::KeyPress::returnKey);
            const auto confirms = [&returnKey] (juce::Button& button)
            { return button.isRegisteredForShortcut (returnKey); };

            if (auto* confirm = findChild<juce::Button> (*dialog, confirms))
            {
                confirm->clearShortcuts();
                chooserReturn.confirm = confirm;
                dialog->addKeyListener (&chooserReturn);
            }
        }
    }
}

bool Panel::ReturnConfirms::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (confirm == nullptr || ! key.isKeyCode (juce::KeyPress::returnKey) || key.getModifiers().isAnyModifierKeyDown())
        return false;

    confirm->triggerClick();
    return true;
}

void Panel::startInstall (const juce::String& folder)
{
    page = Page::installing;
    busy = true;
    // Before the thread exists, so that the installing page shows however quickly the install ends.
    refresh();

    if (refusedOption.isNotEmpty())
    {
        showResult ({ 3, nativeInstaller::FailureCause::optionCase, "arguments: " + refusedOption });
        return;
    }

    // The worker touches nothing of the panel: it owns a weak reference and its own arguments,
    // and only the message thread follows the reference.
    auto work = [safeThis = juce::Component::SafePointer<Panel> (this), arguments = installArguments (folder, update, logFile, waitSeconds), cancel = cancelFlag]
    {
        /** Hands the wait to the message thread, and the cancel flag back. */
        struct Observer : public nativeInstaller::InstallObserver
        {
            void waitingForOtherInstallation() override
            {
                juce::MessageManager::callAsync ([panel = panel]
                                                 {
                                                     if (auto* p = panel.getComponent())
                                                         p->showWaiting(); });
            }

            bool cancelRequested() override { return cancel->load(); }

            juce::Component::SafePointer<Panel> panel;
            std::shared_ptr<std::atomic<bool>> cancel;
        };

        Observer observer;
        observer.panel = safeThis;
        observer.cancel = cancel;
        const auto outcome = runBackend (arguments, &observer);

        auto handBack = [safeThis, outcome]
        {
            if (auto* panel = safeThis.getComponent())
                panel->showResult (outcome);
        };

        // Refused only while the application shuts down, when no page is left to show the result.
        juce::MessageManager::callAsync (std::move (handBack));
    };

    try
    {
        worker = std::thread (std::move (work));
    }
    catch (const std::system_error&)
    {
        // No thread means no install and nothing touched, but the installing page offers no way
        // out: show the failure page, whose buttons close the wizard.
        nativeInstaller::Outcome failed;
        showResult (failed);
    }
}

void Panel::showResult (const nativeInstaller::Outcome& outcome)
{
    status = outcome.status;
    cause = outcome.cause;
    busy = false;
    waiting = false;
    page = Page::result;

    // Cancelled while it waited, or the window closed meanwhile: the wizard ends with the run.
    if (closeWhenDone)
    {
        juce::JUCEApplicationBase::quit();
        return;
    }

    refresh();
}
