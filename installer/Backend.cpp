#include "Account.h"
#include "Backend.h"
#include "InstallStatus.h"
#include "Locations.h"
#include "NativeInstaller.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nativeInstaller
{
namespace
{
const char* const blanks = " \t\r\n";

/** The options of the argument string that the engine reads; a later token replaces an earlier one. */
struct Options
{
    juce::String folder;
    std::optional<juce::String> log, wait, user;
    std::optional<juce::String> otherCase; // the first token that is "/LOG=", "/WAIT=" or "/USER=" in other letter case

    bool operator== (const Options& other) const
    {
        return folder == other.folder && log == other.log && wait == other.wait && user == other.user
               && otherCase == other.otherCase;
    }
};

/** Reads one token, whole: "/VST3DIR=", "/LOG=", "/WAIT=" and "/USER=" in exact letter case. */
void readToken (const juce::String& token, Options& options)
{
    const auto text = token.unquoted();
    const auto value = text.fromFirstOccurrenceOf ("=", false, false).unquoted();

    if (text.startsWith ("/VST3DIR="))
        options.folder = value;
    else if (text.startsWith ("/LOG="))
        options.log = value;
    else if (text.startsWith ("/WAIT="))
        options.wait = value;
    else if (text.startsWith ("/USER="))
        options.user = value;
    else if (isOptionInOtherCase (text) && ! options.otherCase.has_value())
        options.otherCase = text;
}

Options optionsFromTokens (const juce::StringArray& tokens)
{
    Options options;

    for (const auto& token : tokens)
        readToken (token, options);

    return options;
}

/** Whole seconds from 0 to the bound's maximum, in decimal digits only. */
std::optional<int> waitSecondsFrom (const juce::String& text)
{
    if (text.isEmpty() || text.length() > 3 || ! text.containsOnly ("0123456789"))
        return std::nullopt;

    const auto seconds = text.getIntValue();
    return seconds <= LockWait::maxBoundSeconds ? std::optional<int> (seconds) : std::nullopt;
}

/** The "/LOG=" file: one line per step, appended, and the outcome last. Lines are written whole in
    one call each, so that two runs sharing a log interleave lines, never bytes. A line that cannot
    be written is dropped: the log reports the install and never changes its outcome. */
class LogFile final : public StepListener
{
public:
    /** Opens the file, or makes it when mayCreate is set and nothing is at its name. */
    LogFile (const juce::File& file, bool mayCreate)
        : path (file.getFullPathName())
        , fd (openLog (path.toRawUTF8(), mayCreate, failure))
    {
    }

    ~LogFile() override
    {
        if (fd >= 0)
            close (fd);
    }

    bool isOpen() const noexcept { return fd >= 0; }

    /** Why the file could not be opened. */
    const Failure& getFailure() const noexcept { return failure; }

    void stepStarted (Step step, const juce::String& detail) override
    {
        write (juce::String (nameOf (step)) + (detail.isNotEmpty() ? ": " + detail : juce::String()));
    }

    void write (const juce::String& text)
    {
        // One line whatever a path holds.
        const auto line = juce::Time::getCurrentTime().toISO8601 (true) + " [" + juce::String ((int) getpid()) + "] "
                          + text.replaceCharacters ("\r\n", "  ") + "\n";
        const auto* bytes = line.toRawUTF8();
        const auto size = strlen (bytes);
        ssize_t written;

        do
            written = ::write (fd, bytes, size);
        while (written < 0 && errno == EINTR);
    }

    const juce::String path;

private:
    /** Never through a final link, never blocking (a FIFO, or a device, at the name), and only a regular
        file of this user's with no other name: a log in a folder that someone else can write must not
        let them choose what a run, root's above all, appends to. */
    static int openLog (const char* file, bool mayCreate, Failure& failure)
    {
        const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = open (file, flags);

        if (fd < 0 && errno == ENOENT && mayCreate)
        {
            fd = open (file, flags | O_CREAT | O_EXCL, 0600);

            // Made meanwhile by someone else: that file is looked at as any existing one.
            if (fd < 0 && errno == EEXIST)
                fd = open (file, flags);
        }

        if (fd < 0)
        {
            failure = systemFailure (Step::log, "open", file);
            return -1;
        }

        struct stat info;

        if (fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != geteuid() || info.st_nlink != 1)
        {
            close (fd);
            failure = ruleFailure (Step::log, "/LOG= names no regular file of this user's with a single name", file);
            return -1;
        }

        return fd;
    }

    Failure failure;
    const int fd;

    JUCE_DECLARE_NON_COPYABLE (LogFile)
};

const char* nameOf (FailureCause cause)
{
    switch (cause)
    {
        case FailureCause::none:
            return "installed";
        case FailureCause::notAccepted:
            return "terms not accepted";
        case FailureCause::unwritableFolder:
            return "a folder cannot be written";
        case FailureCause::noSpace:
            return "no space left";
        case FailureCause::anotherInstallation:
            return "another installation is running";
        case FailureCause::cannotReplace:
            return "an earlier item cannot be replaced";
        case FailureCause::damagedInstaller:
            return "the installer is damaged";
        case FailureCause::cancelled:
            return "cancelled";
        case FailureCause::optionCase:
            return "an option is written in other letter case";
        case FailureCause::other:
            break;
    }

    return "failed";
}

Outcome failed (const Failure& failure)
{
    Outcome outcome;
    outcome.status = 3;
    outcome.cause = failure.cause;
    outcome.reason = failure.describe();
    return outcome;
}

Outcome installed()
{
    return { 0, FailureCause::none, {} };
}

/** With "/USER=", the run becomes that account (root only, or the account itself); without it, a
    root run whose HOME is root's own is refused: it would install where no plug-in host looks,
    the mistake of a deployment script that forgot to name the user. */
Result takeAccount (const Options& options, StepListener* listener)
{
    if (! options.user.has_value())
    {
        const auto home = homeFolder();

        if (geteuid() == 0 && home.has_value() && isRootsOwnHome (*home))
            return ruleFailure (Step::locations,
                                "HOME is root's own home, where no plug-in host looks: name the user to install for "
                                "with /USER=<account> or /USER=console",
                                home->getFullPathName());

        return {};
    }

    Account account;

    if (auto r = findAccount (*options.user, account); r.failed())
        return r;

    if (listener != nullptr)
        listener->stepStarted (Step::locations, "for the account " + account.name + ", home " + account.home.getFullPathName());

    return becomeAccount (account);
}

/** The checks of the options and the install; the log, when there is one, is open already. */
/** The checks of the options that every mode without a window makes, the account taken last: from
    there on the run is that account's, for good. */
Result checkOptions (const Options& options, bool readsAlike, RunOptions& runOptions)
{
    // The string has no escape for a double quote: an argument whose quotes and blanks split it
    // differently would name a shorter or another folder or file than the one given.
    if (! readsAlike)
        return ruleFailure (Step::arguments, "an option reads differently from the whole arguments", options.folder);

    // Read as written, as consent is: a log or a bound asked for in other letter case would otherwise
    // go unheeded without a word.
    if (options.otherCase.has_value())
        return ruleFailure (Step::arguments, "options are read in exact letter case: this is neither /LOG=, /WAIT= nor /USER=",
                            *options.otherCase, FailureCause::optionCase);

    if (! juce::File::isAbsolutePath (options.folder))
        return ruleFailure (Step::arguments, "no absolute /VST3DIR= folder", options.folder);

    if (options.wait.has_value())
    {
        const auto seconds = waitSecondsFrom (*options.wait);

        if (! seconds.has_value())
            return ruleFailure (Step::arguments, "/WAIT= takes whole seconds from 0 to " + juce::String (LockWait::maxBoundSeconds),
                                *options.wait);

        runOptions.waitMilliseconds = *seconds * 1000;
    }

    return takeAccount (options, runOptions.listener);
}

Outcome checkAndInstall (const Options& options, bool readsAlike, InstallObserver* observer, StepListener* listener,
                         bool removal)
{
    RunOptions runOptions;
    runOptions.observer = observer;
    runOptions.listener = listener;

    if (auto r = checkOptions (options, readsAlike, runOptions); r.failed())
        return failed (r.getFailure());

    try
    {
        const auto result = removal ? uninstall (options.folder, runOptions) : install (options.folder, runOptions);
        return result.failed() ? failed (result.getFailure()) : installed();
    }
    catch (...)
    {
        return failed (ruleFailure (Step::arguments, "an exception left the install"));
    }
}

Outcome run (const juce::String& arguments, const juce::StringArray* wholeArguments, InstallObserver* observer,
             bool removal = false)
{
    // Exact letter case on purpose: consent must be given in the documented form. A removal needs none.
    if (! removal && ! arguments.contains ("/ACCEPTLICENSE"))
        return { 2, FailureCause::notAccepted, "arguments: no /ACCEPTLICENSE" };

    const auto options = optionsFromTokens (juce::StringArray::fromTokens (arguments, true));
    const bool readsAlike = wholeArguments == nullptr || optionsFromTokens (*wholeArguments) == options;

    if (! options.log.has_value() || ! readsAlike)
        return checkAndInstall (options, readsAlike, observer, nullptr, removal);

    // Read with the folder text's rules, and opened before anything else is touched.
    const auto home = homeFolder();
    const auto file = folderFromText (*options.log, home.value_or (juce::File()));

    if (! file.has_value() || (options.log->startsWithChar ('~') && ! home.has_value()))
        return failed (ruleFailure (Step::log, "/LOG= names no absolute file", *options.log));

    // After the check of HOME's owner: a run whose HOME is another user's (root with a user's HOME)
    // creates nothing there, not even its log; it only appends to a log of its own that is there already.
    const bool homeOfAnother = home.has_value() && home->isDirectory() && ! ownedByThisUser (*home);
    LogFile log (*file, ! homeOfAnother);

    if (! log.isOpen())
        return failed (log.getFailure());

    log.write ((removal ? "remove from " : "install into ") + options.folder);
    const auto outcome = checkAndInstall (options, readsAlike, observer, &log, removal);
    log.write ("status " + juce::String (outcome.status) + ", " + (removal && outcome.status == 0 ? "removed" : nameOf (outcome.cause))
               + (outcome.reason.isNotEmpty() ? ": " + outcome.reason : juce::String()));
    return outcome;
}
} // namespace

bool isOptionInOtherCase (const juce::String& token)
{
    // ASCII letter case only: that is all the two names hold.
    auto foldsTo = [&token] (const char* option)
    {
        const auto length = (int) strlen (option);

        if (token.length() < length || token.startsWith (option))
            return false;

        for (int i = 0; i < length; ++i)
        {
            const auto c = token[i];

            if ((c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) != option[i])
                return false;
        }

        return true;
    };

    return foldsTo ("/LOG=") || foldsTo ("/WAIT=") || foldsTo ("/USER=");
}

juce::String vst3FolderFromArguments (const juce::String& arguments)
{
    return optionsFromTokens (juce::StringArray::fromTokens (arguments, true)).folder;
}

juce::String vst3FolderFromArgumentList (const juce::StringArray& arguments)
{
    return optionsFromTokens (arguments).folder;
}

juce::String joinArguments (const juce::StringArray& arguments)
{
    juce::StringArray parts;

    for (const auto& argument : arguments)
        parts.add (argument.containsAnyOf (blanks) && ! argument.containsChar ('"') ? argument.quoted ('"') : argument);

    return parts.joinIntoString (" ");
}
} // namespace nativeInstaller

int backend (const juce::String& arguments)
{
    return runBackend (arguments).status;
}

int backend (const juce::StringArray& processArguments)
{
    return nativeInstaller::run (nativeInstaller::joinArguments (processArguments), &processArguments, nullptr).status;
}

int uninstallBackend (const juce::StringArray& processArguments)
{
    return nativeInstaller::run (nativeInstaller::joinArguments (processArguments), &processArguments, nullptr, true).status;
}

int statusBackend (const juce::StringArray& processArguments, juce::String& line)
{
    using namespace nativeInstaller;

    const auto options = optionsFromTokens (juce::StringArray::fromTokens (joinArguments (processArguments), true));
    InstallStatus status;
    RunOptions runOptions;

    if (auto r = checkOptions (options, optionsFromTokens (processArguments) == options, runOptions); r.failed())
        status.result = r;
    else
        status = installedStatus (options.folder, runOptions);

    if (status.version.isEmpty())
        status.version = INSTALLER_VERSION;

    line = status.toJson();
    return status.exitStatus();
}

nativeInstaller::Outcome runBackend (const juce::String& arguments, nativeInstaller::InstallObserver* observer)
{
    return nativeInstaller::run (arguments, nullptr, observer);
}
