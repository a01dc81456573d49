#include "Panel.h"
#include "InstallArguments.h"
#include "installer/Backend.h"
#include "installer/Locations.h"

#include <system_error>
#include <utility>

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

    folderEditor.setFont (bodyFont (17.0f));
    // Centred in its box, in line with the Browse button beside it. JUCE centres the line below
    // the top indent, so the indent would push it down.
    folderEditor.setJustification (juce::Justification::centredLeft);
    folderEditor.setIndents (folderEditor.getLeftIndent(), 0);
    folderEditor.setText (defaultFolder(), false);
    folderEditor.onTextChange = [this]
    { refresh(); };

    titleLabel.setFont (bodyFont (32.0f, true));
    hintLabel.setFont (bodyFont (18.0f));
    folderLabel.setFont (bodyFont (18.0f));
    statusLabel.setFont (bodyFont (20.0f));

    for (auto* label : { &titleLabel, &hintLabel, &folderLabel, &statusLabel })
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
    // Disabled while busy, so it needs no test of its own.
    cancelButton.onClick = []
    { juce::JUCEApplicationBase::quit(); };
    browseButton.onClick = [this]
    { openChooser(); };

    licenceView.setText (licenceText (language), false);
    licenceView.setCaretPosition (0);

    refresh();
}

Panel::~Panel()
{
    if (worker.joinable())
        worker.join();

    primaryButton.removeMouseListener (&primaryPress);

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

    if (page != shownPage)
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
    cancelButton.setEnabled (! busy);

    if (onInstalling)
        statusLabel.setText (localised (texts::installingStatus, language), juce::dontSendNotification);
    else if (onResult)
        statusLabel.setText (resultText (language, status, update), juce::dontSendNotification);

    repaint();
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
    const auto text = folderEditor.getText();
    const auto start = juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();

    chooser = std::make_unique<juce::FileChooser> (localised (texts::chooserTitle, language), start, juce::String(), true, false, nullptr);

    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [safeThis = juce::Component::SafePointer<Panel> (this)] (const juce::FileChooser& finished)
                          {
                              if (safeThis == nullptr)
                                  return;

                              const auto result = finished.getResult();

                              if (result == juce::File())
                                  return;

                              // With notification: onTextChange refreshes the Install button.
                              safeThis->folderEditor.setText (result.getFullPathName(), true);
                          });
}

void Panel::startInstall (const juce::String& folder)
{
    page = Page::installing;
    busy = true;
    // Before the thread exists, so that the installing page shows however quickly the install ends.
    refresh();

    // The worker touches nothing of the panel: it owns a weak reference and its own arguments,
    // and only the message thread follows the reference.
    auto work = [safeThis = juce::Component::SafePointer<Panel> (this), arguments = installArguments (folder, update)]
    {
        const auto code = backend (arguments);

        auto handBack = [safeThis, code]
        {
            if (auto* panel = safeThis.getComponent())
                panel->showResult (code);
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
        showResult (3);
    }
}

void Panel::showResult (int code)
{
    status = code;
    busy = false;
    page = Page::result;
    refresh();
}
