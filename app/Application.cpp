#include "Application.h"
#include "CommandLine.h"
#include "Window.h"
#include "wizard/Panel.h"
#include "installer/Backend.h"
#include "installer/StopSignals.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#if JUCE_LINUX
 #include <sys/stat.h>
#endif

namespace
{
#if JUCE_LINUX
/** JUCE asks gsettings for the desktop's scale (and theme) before the first window. gsettings'
    dconf backend reads the user's settings database and keeps a change-notification file in the
    session's runtime folder, or without a session in ~/.cache. So without a settings database,
    where there is nothing to read, the backend is held in memory: it answers the same defaults
    and writes nothing into the home folder. With one, the user's settings, the scale among them,
    are read where they are. A backend the user chose is kept. */
void keepDesktopSettingsReadOnly()
{
    const auto* configHome = std::getenv ("XDG_CONFIG_HOME");
    const auto* home = std::getenv ("HOME");
    std::string database;

    if (configHome != nullptr && configHome[0] == '/')
        database = configHome;
    else if (home != nullptr)
        database = std::string (home) + "/.config";

    struct stat info
    {
    };

    if (database.empty() || stat ((database + "/dconf/user").c_str(), &info) != 0)
        setenv ("GSETTINGS_BACKEND", "memory", 0);
}
#endif

/** Passes a stop signal on to the message thread as the system's quit request, and again until it
    is granted: refused while an install runs, the wizard closes once it has ended. */
class StopSignalWatch final : public juce::Timer
{
public:
    StopSignalWatch()
    {
        startTimer (50);
    }

    void timerCallback() override
    {
        if (nativeInstaller::quitRequested())
            if (auto* application = juce::JUCEApplicationBase::getInstance())
                application->systemRequestedQuit();
    }
};
} // namespace

Application::Application() = default;

Application::~Application()
{
    stopSignalWatch.reset();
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

void Application::initialise (const juce::String&)
{
    // JUCE's own line quotes only an argument with a space, so one holding a tab or a line break
    // would fall apart into tokens: the options are read from a line that keeps each one whole.
    const auto arguments = getCommandLineParameterArray();
    const auto options = readCommandLine (nativeInstaller::joinArguments (arguments));

    if (options.status)
    {
        // The one output of the program: a deployment tool reads this line.
        juce::String line;
        setApplicationReturnValue (statusBackend (arguments, line));
        const auto text = line + "\n";
        std::fwrite (text.toRawUTF8(), 1, text.getNumBytesAsUTF8(), stdout);
        std::fflush (stdout);
        quit();
        return;
    }

    if (options.uninstall || options.silent)
    {
        // A stop signal waits for the end of the transaction, then ends the process as it would have.
        nativeInstaller::catchStopSignals (nativeInstaller::StopSignalUse::endProcess);
        // backend re-reads the untokenised line: it applies its own, case-sensitive consent test. A
        // removal needs no consent.
        if (options.uninstall)
            setApplicationReturnValue (uninstallBackend (arguments));
        else
            setApplicationReturnValue (options.acceptLicence ? backend (arguments) : 2);
        nativeInstaller::endByCaughtSignal();
        quit();
        return;
    }

#if JUCE_LINUX
    keepDesktopSettingsReadOnly();
    // The wizard draws only with its two embedded faces (the Theme's), but JUCE's first typeface
    // of any kind scans every font folder that fontconfig names, a good part of the start-up. A
    // font path that holds no font leaves it nothing to scan; one the user set is kept.
    setenv ("JUCE_FONT_PATH", "/dev/null", 0);
    // Xlib converts window titles through the C library's character set, which JUCE leaves at
    // "C": every character outside Latin-1 (the title's em dash) would be dropped. Set before
    // the threads below start, as the environment above: neither may change under them.
    std::setlocale (LC_CTYPE, "C.UTF-8");
#endif

    // The tables are inflated while the display connection below mostly waits.
    beginPreparingTextTables();

    // Without a display JUCE cannot place a window (it would crash); end quietly instead.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        setApplicationReturnValue (1);
        quit();
        return;
    }

    // Not before: the display connection's child process closes a descriptor twice.
    beginPreparingFaces();

    if (! options.snapshots)
    {
        nativeInstaller::catchStopSignals (nativeInstaller::StopSignalUse::quitRequest);
        stopSignalWatch = std::make_unique<StopSignalWatch>();
    }

    const auto language = languageFor (userLanguage());

#if JUCE_MAC
    // JUCE built the application menu before initialise, from its English texts through TRANS:
    // build it again in the wizard's language.
    juce::LocalisedStrings::setCurrentMappings (frameworkStrings (language).release());
    juce::MenuBarModel::setMacMainMenu (nullptr);
#endif

    awaitPreparedFaces();
    window = std::make_unique<Window> (language, options.update);
    window->panel->setLogFile (options.logFile);
    window->panel->setWaitSeconds (options.waitSeconds);
    window->panel->refuseOption (options.optionInOtherCase);

    if (options.snapshots)
        runSnapshots (options.snapshotFolder);
}

void Application::shutdown()
{
    stopSignalWatch.reset();
    window.reset();
    endFacePreparation();
}

void Application::systemRequestedQuit()
{
    // An install cannot be interrupted: the request is refused while it runs, unless it waits for
    // another installation, which ends it and the wizard with it.
    if (window == nullptr || window->panel == nullptr || ! window->panel->isBusy())
        quit();
    else
        window->panel->requestCancel();
}

void Application::runSnapshots (const juce::String& path)
{
    // A relative path means the working folder's child; an empty one names no folder at all.
    const auto folder = path.isEmpty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile (path);

    if (path.isEmpty() || folder.createDirectory().failed())
    {
        setApplicationReturnValue (1);
        quit();
        return;
    }

    setApplicationReturnValue (window->panel->savePreviews (folder) ? 0 : 1);
    quit();
}
