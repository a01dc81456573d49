// The installer's silent path without its window system: main() and Application::initialise up
// to the backend call, built with the sanitizers over JUCE's core.
#include "app/CommandLine.h"
#include "installer/Backend.h"
#include "installer/StopSignals.h"
#include "installer/Locations.h"

int main (int argc, char* argv[])
{
    if (const auto status = statusForUnreadableArguments (argc, argv); status >= 0)
        return status;

    nativeInstaller::shieldFrameworkFromEnvironment();

    // As JUCE reads them on Linux: every argument after the program's path, as UTF-8.
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    const auto options = readCommandLine (nativeInstaller::joinArguments (arguments));

    // The wizard and the snapshot check are not in this build.
    if (! options.silent)
        return 1;

    nativeInstaller::catchStopSignals (nativeInstaller::StopSignalUse::endProcess);
    const auto status = options.acceptLicence ? backend (arguments) : 2;
    nativeInstaller::endByCaughtSignal();
    return status;
}
