/*
 * Runs savePreviews on an English panel left as it is, which must give a true verdict, then on
 * panels spoiled beforehand through a handler, a flag or the host's size, which must give a false
 * one. The verdict is read both from the return value and from the start of the JSON file. All
 * runs share one folder, which the good run fills first.
 */
#include "GuiTest.h"
#include "PanelProbe.h"
#include "app/ScaledPanel.h"

#include <functional>

namespace
{
/** A fresh folder of its own for the previews, removed afterwards. */
class PreviewTest : public GuiTest
{
protected:
    ~PreviewTest() override
    {
        folder.deleteRecursively();
    }

    // Picks an unused name but creates nothing on disk, so the test has to create the folder
    // before the first run.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("previews-", {}, false);
};

juce::String verdictIn (const juce::File& folder)
{
    return folder.getChildFile ("installer-ui-validation.json").loadFileAsString();
}

// Each check of the script in turn made to fail through the handlers and members it drives, and
// the host's size: any one of them turns the verdict false.
TEST_F (PreviewTest, AnyFailedCheckMakesTheVerdictFalse)
{
    struct Case
    {
        const char* name;
        std::function<void (ScaledPanel&)> spoil;
    };

    const Case cases[] = {
        { "host a row short", [] (ScaledPanel& host)
          { host.setSize (750, 487); } },
        { "primary enabled never (B alone)", [] (ScaledPanel& host)
          {
              PanelProbe p (*host.panel);
              p.busy = true;
              p.primaryButton.onClick = [&page = p.page]
              { page = Page::folder; };
          } },
        { "Next does not turn the page (C)", [] (ScaledPanel& host)
          { PanelProbe (*host.panel).primaryButton.onClick = [] {}; } },
        { "an empty folder keeps Install enabled (D)", [] (ScaledPanel& host)
          { PanelProbe (*host.panel).folderEditor.onTextChange = [] {}; } },
        { "Back does not return (E)", [] (ScaledPanel& host)
          { PanelProbe (*host.panel).backButton.onClick = [] {}; } },
        { "Back returns with the terms no longer accepted (E)", [] (ScaledPanel& host)
          {
              PanelProbe p (*host.panel);
              // The capture copies the old handler before the assignment replaces it, so the real
              // Back still runs and only the toggle is undone after it.
              p.backButton.onClick = [back = p.backButton.onClick, &toggle = p.acceptToggle]
              {
                  back();
                  toggle.setToggleState (false, juce::dontSendNotification);
              };
          } },
    };

    {
        ScaledPanel host (Language::english, false);
        ASSERT_TRUE (folder.createDirectory().wasOk());
        EXPECT_TRUE (host.panel->savePreviews (folder));
        EXPECT_TRUE (verdictIn (folder).startsWith ("{\"ui_checks_passed\":true,"));
    }

    for (const auto& c : cases)
    {
        // A new host for each case, so that one spoiled handler cannot make the next case fail its
        // checks.
        ScaledPanel host (Language::english, false);
        c.spoil (host);
        EXPECT_FALSE (host.panel->savePreviews (folder)) << c.name;
        EXPECT_TRUE (verdictIn (folder).startsWith ("{\"ui_checks_passed\":false,")) << c.name;
        // The folder is reused, so the count stays at ten only if a failed run adds no file under
        // a new name.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 10) << c.name;
    }
}
} // namespace
