#include "InstallWorker.h"
#include "Panel.h"
#include "app/CommandLine.h"
#include "installer/Backend.h"

#include <system_error>
#include <utility>

juce::String installArguments (const juce::String& folder)
{
    juce::String arguments;

    if (updateRequested)
        arguments << "/UPDATE ";

    arguments << "/S /ACCEPTLICENSE /VST3DIR=" << '"' << folder << '"';
    return arguments;
}

void Panel::startInstall (const juce::String& folder)
{
    page = Page::installing;
    busy = true;
    // Before the thread exists, so that the installing page shows however quickly the install ends.
    refresh();

    // The worker touches nothing of the panel: it owns a weak reference and a copy of the folder,
    // and only the message thread follows the reference.
    auto work = [safeThis = juce::Component::SafePointer<Panel> (this), folder]
    {
        const auto code = backend (installArguments (folder));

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
