/*
 * Turns a failed step into a Failure value and that value into one line of text. A system call's
 * failure takes its cause for the user from errno, while a broken rule brings its own cause. The
 * step's name opens the line either way, and the log uses the same names.
 */
#include "Failure.h"

#include <cerrno>
#include <cstring>

namespace nativeInstaller
{
namespace
{
FailureCause causeOfError (int error)
{
    switch (error)
    {
        case EACCES:
        case EPERM:
        case EROFS:
            return FailureCause::unwritableFolder;
        case ENOSPC:
        case EDQUOT:
            return FailureCause::noSpace;
        // Other errors, ENOTDIR among them, stay general here; TargetLock::makeFolder changes the
        // cause of that one itself.
        default:
            return FailureCause::other;
    }
}
} // namespace

const char* nameOf (Step step)
{
    switch (step)
    {
        case Step::arguments:
            return "arguments";
        case Step::log:
            return "log";
        case Step::locations:
            return "locations";
        case Step::staging:
            return "staging";
        case Step::archive:
            return "archive";
        case Step::extraction:
            return "extraction";
        case Step::manifest:
            return "manifest";
        case Step::lock:
            return "lock";
        case Step::recovery:
            return "recovery";
        case Step::check:
            return "check";
        case Step::prepare:
            return "prepare";
        case Step::swap:
            return "swap";
        case Step::verify:
            return "verify";
        case Step::commit:
            return "commit";
        case Step::rollback:
            return "rollback";
    }

    return "?";
}

juce::String Failure::describe() const
{
    juce::String line (nameOf (step));
    line << ":";

    if (action.isNotEmpty())
        line << " " << action;

    if (path.isNotEmpty())
        line << " " << path;

    if (otherPath.isNotEmpty())
        line << " " << juce::String::fromUTF8 ("\xe2\x86\x92") << " " << otherPath;

    // With no action or path the step's colon already serves, giving "arguments: rule" rather than
    // a doubled colon; with both it reads "lock: open /x: Permission denied".
    line << (action.isNotEmpty() || path.isNotEmpty() ? ": " : " ");

    // A rule takes precedence over an error number, and 0 counts as no error.
    if (rule.isNotEmpty())
        line << rule;
    else if (error != 0)
        line << juce::String::fromUTF8 (std::strerror (error));
    else
        line << "failed";

    // One line, whatever bytes a path holds.
    return line.replaceCharacters ("\r\n", "  ");
}

Failure systemFailure (Step step, const juce::String& action, const juce::String& path, const juce::String& otherPath)
{
    // Copied first, because later calls may overwrite errno.
    const int error = errno;
    Failure f;
    f.step = step;
    f.action = action;
    f.path = path;
    f.otherPath = otherPath;
    f.error = error;
    f.cause = causeOfError (error);
    return f;
}

Failure ruleFailure (Step step, const juce::String& rule, const juce::String& path, FailureCause cause)
{
    // The error stays 0 and the action empty, so describe() prints the rule.
    Failure f;
    f.step = step;
    f.path = path;
    f.rule = rule;
    f.cause = cause;
    return f;
}

Failure payloadFailure (Step step, const juce::String& rule, const juce::String& path)
{
    return ruleFailure (step, rule, path, FailureCause::damagedInstaller);
}
} // namespace nativeInstaller
