#include "Application.h"
#include "CommandLine.h"
#include "installer/Locations.h"

#include <cstdlib>

juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new Application();
}

int main (int argc, char* argv[])
{
    // JUCE makes a String of every argument, and of HOME and TMPDIR when it needs them: bytes that
    // are not UTF-8 make it read past their end, so they must not reach it.
    if (const auto status = statusForUnreadableArguments (argc, argv); status >= 0)
        return status;

#if JUCE_LINUX
    // An unset or empty DISPLAY names no display, before JUCE falls back to :0, which may be another
    // session's server: the wizard and the snapshots end as without any display; the modes without
    // a window run.
    if (const auto* display = std::getenv ("DISPLAY"); (display == nullptr || *display == 0) && ! asksForWindowlessMode (argc, argv))
        return 1;
#endif

    nativeInstaller::shieldFrameworkFromEnvironment();

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
