#include "Application.h"
#include "CommandLine.h"
#include "Window.h"
#include "installer/Backend.h"

Application::Application() = default;

Application::~Application()
{
    window.reset();
}

const juce::String Application::getApplicationName()
{
    return "TORVEL QUENIX LITE Installer";
}

const juce::String Application::getApplicationVersion()
{
    return INSTALLER_VERSION;
}

void Application::initialise (const juce::String& commandLine)
{
    const auto options = readCommandLine (commandLine);
    updateRequested = options.update;

    if (options.silent)
    {
        // backend re-reads the untokenised line: it applies its own, case-sensitive consent test.
        setApplicationReturnValue (options.acceptLicence ? backend (commandLine) : 2);
        quit();
        return;
    }

    // The wizard window comes with the wizard; until then there is nothing to show.
    quit();
}

void Application::shutdown()
{
    window.reset();
}

void Application::systemRequestedQuit()
{
    quit();
}
