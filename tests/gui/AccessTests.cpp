#include "GuiTest.h"
#include "PanelProbe.h"

namespace
{
using AccessTest = GuiTest;
using nativeInstaller::FailureCause;

juce::String titleOf (juce::Component& control)
{
    auto* handler = control.getAccessibilityHandler();
    return handler != nullptr ? handler->getTitle() : juce::String ("(no handler)");
}

// A screen reader hears every control of every page by its name in the page's language.
TEST_F (AccessTest, EveryControlHasItsTitleOnEveryPageInEveryLanguage)
{
    for (const auto language : { Language::english, Language::polish, Language::french })
    {
        // JUCE makes accessibility handlers only for components in a window.
        Panel panel (language, false);
        panel.addToDesktop (0);
        panel.setVisible (true);
        PanelProbe p (panel);

        for (const auto page : { Page::licence, Page::folder, Page::installing, Page::result })
        {
            p.enter (page, page == Page::installing, 0);
            SCOPED_TRACE ("page " + juce::String (page) + ", language " + juce::String ((int) language));

            const std::pair<juce::Component*, juce::String> controls[] = {
                { &p.licenceView, localised (texts::licenceTitle, language) },
                { &p.acceptToggle, localised (texts::acceptToggle, language) },
                { &p.folderEditor, localised (texts::folderLabel, language) },
                { &p.browseButton, localised (texts::browseButton, language) },
                { &p.backButton, localised (texts::backButton, language) },
                { &p.primaryButton, p.primaryButton.getButtonText() },
                { &p.cancelButton, localised (texts::cancelButton, language) },
                { &p.titleLabel, p.titleLabel.getText() },
                { &p.statusLabel, p.statusLabel.getText() },
            };

            for (const auto& [control, title] : controls)
            {
                if (! control->isVisible())
                    continue;

                EXPECT_TRUE (title.isNotEmpty());
                EXPECT_EQ (titleOf (*control), title);
            }
        }

        // The field's caption is attached to it and stays where the layout put it.
        EXPECT_EQ (p.folderLabel.getAttachedComponent(), &p.folderEditor);
        EXPECT_EQ (p.folderLabel.getBounds(), juce::Rectangle<int> (44, 242, 912, 30));
        EXPECT_EQ (p.licenceView.getDescription(), localised (texts::licenceHint, language));
    }
}

// Under the failure text, unchanged, one line names what the engine found.
TEST_F (AccessTest, FailurePageNamesTheCauseInEveryLanguage)
{
    const std::pair<FailureCause, const Text*> causes[] = {
        { FailureCause::unwritableFolder, &texts::unwritableFolderCause },
        { FailureCause::noSpace, &texts::noSpaceCause },
        { FailureCause::anotherInstallation, &texts::anotherInstallationCause },
        { FailureCause::cannotReplace, &texts::cannotReplaceCause },
        { FailureCause::damagedInstaller, &texts::damagedInstallerCause },
        { FailureCause::optionCase, &texts::optionCaseCause },
        { FailureCause::other, nullptr },
    };

    for (const auto language : { Language::english, Language::polish, Language::french })
    {
        for (const auto& [cause, line] : causes)
        {
            Panel panel (language, false);
            PanelProbe p (panel);
            p.enter (Page::installing, true, 0);
            p.showResult ({ 3, cause, "the step, the path, the error" });

            const auto shown = juce::StringArray::fromLines (p.statusLabel.getText());
            SCOPED_TRACE ((int) cause);
            EXPECT_EQ (p.titleLabel.getText(), localised (texts::failureTitle, language));
            EXPECT_EQ (shown[0], localised (texts::failureText, language));

            if (line != nullptr)
            {
                ASSERT_EQ (shown.size(), 3);
                EXPECT_EQ (shown[1], juce::String());
                EXPECT_EQ (shown[2], localised (*line, language));
            }
            else
            {
                EXPECT_EQ (shown.size(), 1);
            }

            // The line sits in the status text's own area: nothing else moves.
            EXPECT_EQ (p.statusLabel.getBounds(), juce::Rectangle<int> (44, 230, 912, 240));
        }
    }

    // Success shows no cause line whatever the outcome says.
    Panel panel (Language::english, false);
    PanelProbe p (panel);
    p.enter (Page::installing, true, 0);
    p.showResult ({ 0, FailureCause::noSpace, {} });
    EXPECT_EQ (p.statusLabel.getText(), localised (texts::successText, Language::english));
}

// While the install waits for another installation the page says so and Cancel ends the run; the
// wizard closes only once the run has ended.
TEST_F (AccessTest, WaitForAnotherInstallationCanBeCancelled)
{
    for (const auto language : { Language::english, Language::polish, Language::french })
    {
        Panel panel (language, false);
        PanelProbe p (panel);
        p.enter (Page::installing, true, 0);
        EXPECT_FALSE (p.cancelButton.isEnabled());
        panel.requestCancel();
        EXPECT_FALSE (p.cancelRequested()) << "a run that does not wait goes on";

        p.showWaiting();
        EXPECT_EQ (p.statusLabel.getText(), localised (texts::waitingStatus, language));
        EXPECT_EQ (p.titleLabel.getText(), localised (texts::installingTitle, language));
        EXPECT_TRUE (p.cancelButton.isEnabled());
        EXPECT_FALSE (p.primaryButton.isEnabled());
        EXPECT_FALSE (p.backButton.isEnabled());
    }

    Panel panel (Language::polish, false);
    PanelProbe p (panel);
    p.enter (Page::installing, true, 0);
    p.showWaiting();
    p.cancelButton.triggerClick();
    pump();
    EXPECT_TRUE (p.cancelRequested());
    EXPECT_FALSE (p.cancelButton.isEnabled());
    EXPECT_TRUE (panel.isBusy());
    EXPECT_FALSE (quitRequested());

    p.showResult ({ 3, FailureCause::cancelled, {} });
    pump();
    EXPECT_TRUE (quitRequested());
}

// A run that ends while it waits, without a cancel, shows its result as any other.
TEST_F (AccessTest, WaitThatEndsByItselfShowsTheResult)
{
    Panel panel (Language::french, false);
    PanelProbe p (panel);
    p.enter (Page::installing, true, 0);
    p.showWaiting();
    p.showResult ({ 3, FailureCause::anotherInstallation, {} });
    pump();
    EXPECT_FALSE (quitRequested());
    EXPECT_EQ (p.page, Page::result);
    EXPECT_TRUE (p.cancelButton.isEnabled());
    EXPECT_TRUE (p.statusLabel.getText().endsWith (localised (texts::anotherInstallationCause, Language::french)));
}
} // namespace
