/*
 * Walks the wizard panel through its licence, folder and result pages in three languages, saving a
 * PNG of each page and testing button states on the way. The steps run on the panel's own members,
 * so each one starts from what the step before left, and the panel stays on the last result page
 * afterwards. A single verdict gathers failed tests and failed writes; it goes into the JSON file
 * and back to the caller.
 */
#include "wizard/Panel.h"
#include "wizard/Texts.h"

namespace
{
/** Writes the image as a PNG, replacing the whole file: FileOutputStream appends by default. */
bool writePng (const juce::Image& image, const juce::File& file)
{
    juce::FileOutputStream out (file, 16384);

    // truncate() cuts at the current position, so the move to 0 must come first, or a longer
    // earlier picture would keep its old bytes.
    if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed())
        return false;

    if (! juce::PNGImageFormat().writeImageToStream (image, out))
        return false;

    // Buffered bytes may fail only when written out, so the status is read after the flush.
    out.flush();
    return out.getStatus().wasOk();
}
} // namespace

bool Panel::savePreviews (const juce::File& folder)
{
    auto* host = getParentComponent();
    // A missing or differently sized parent fails the verdict from the start: no test is then
    // evaluated, yet the pictures are still saved.
    auto verdict = host != nullptr && host->getWidth() == 750 && host->getHeight() == 488;

    auto savePreview = [&] (const juce::String& name)
    {
        auto& source = host != nullptr ? *host : static_cast<juce::Component&> (*this);
        const auto image = source.createComponentSnapshot (source.getLocalBounds(), true, 1.0f);

        if (! writePng (image, folder.getChildFile (name + ".png")))
            verdict = false;
    };

    // Once a test has failed, the later ones are not evaluated.
    auto check = [&] (auto&& test)
    { verdict = verdict && test(); };

    for (const auto l : { Language::english, Language::polish, Language::french })
    {
        const auto prefix = juce::String ((int) l);

        language = l;
        licenceView.setText (licenceText (l), false);
        licenceView.setCaretPosition (0);

        page = Page::licence;
        // No notification is sent, so refresh() has to bring the button up to date.
        acceptToggle.setToggleState (false, juce::dontSendNotification);
        refresh();
        check ([&]
               { return ! primaryButton.isEnabled(); });
        savePreview (prefix + "_license");

        acceptToggle.setToggleState (true, juce::dontSendNotification);
        refresh();
        check ([&]
               { return primaryButton.isEnabled(); });

        // Only ever clicked on the licence page, where it just turns the page: nothing is installed.
        primaryButton.onClick();
        check ([&]
               { return page == Page::folder; });
        savePreview (prefix + "_folder");

        // Set without a change message, hence the direct call of onTextChange().
        folderEditor.setText ({}, false);
        folderEditor.onTextChange();
        check ([&]
               { return ! primaryButton.isEnabled(); });

        folderEditor.setText (defaultFolder(), false);
        folderEditor.onTextChange();
        backButton.onClick();
        check ([&]
               { return page == Page::licence && acceptToggle.getToggleState(); });

        // The page is set directly, so no install runs to reach it.
        page = Page::result;
        status = 0;
        refresh();
        savePreview (prefix + "_finish_preview");
    }

    // Not tested: the exit status follows the verdict alone.
    folder.getChildFile ("installer-ui-validation.json")
        .replaceWithText (juce::String ("{\"ui_checks_passed\":") + (verdict ? "true" : "false")
                              + ",\"preview_does_not_install\":true,\"languages\":[\"EN\",\"PL\",\"FR\"],"
                                "\"actual_backend_test_required_separately\":true}",
                          false, false, "\r\n");

    return verdict;
}
