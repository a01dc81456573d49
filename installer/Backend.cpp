#include "Backend.h"
#include "NativeInstaller.h"

namespace nativeInstaller
{
namespace
{
const char* const blanks = " \t\r\n";

/** Reads one token: a "/VST3DIR=" token replaces the folder found so far. */
void readToken (const juce::String& token, juce::String& folder)
{
    const auto text = token.unquoted();

    if (text.startsWith ("/VST3DIR="))
        folder = text.fromFirstOccurrenceOf ("=", false, false).unquoted();
}

Outcome failed (const Failure& failure)
{
    Outcome outcome;
    outcome.status = 3;
    outcome.cause = failure.cause;
    outcome.reason = failure.describe();
    return outcome;
}

Outcome run (const juce::String& arguments, const juce::StringArray* wholeArguments, InstallObserver* observer)
{
    Outcome outcome;

    // Exact letter case on purpose: consent must be given in the documented form.
    if (! arguments.contains ("/ACCEPTLICENSE"))
    {
        outcome.status = 2;
        outcome.cause = FailureCause::notAccepted;
        outcome.reason = "arguments: no /ACCEPTLICENSE";
        return outcome;
    }

    const auto folder = vst3FolderFromArguments (arguments);

    // The string has no escape for a double quote: an argument whose quotes and blanks split it
    // differently would name a shorter or another folder than the one given.
    if (wholeArguments != nullptr && vst3FolderFromArgumentList (*wholeArguments) != folder)
        return failed (ruleFailure (Step::arguments, "the arguments name the VST3 folder in two ways", folder));

    if (! juce::File::isAbsolutePath (folder))
        return failed (ruleFailure (Step::arguments, "no absolute /VST3DIR= folder", folder));

    try
    {
        RunOptions options;
        options.observer = observer;
        const auto result = install (folder, options);

        if (result.failed())
            return failed (result.getFailure());

        outcome.status = 0;
        outcome.cause = FailureCause::none;
        return outcome;
    }
    catch (...)
    {
        return failed (ruleFailure (Step::arguments, "an exception left the install"));
    }
}
} // namespace

juce::String vst3FolderFromArguments (const juce::String& arguments)
{
    juce::String folder;

    for (const auto& token : juce::StringArray::fromTokens (arguments, true))
        readToken (token, folder);

    return folder;
}

juce::String vst3FolderFromArgumentList (const juce::StringArray& arguments)
{
    juce::String folder;

    for (const auto& argument : arguments)
        readToken (argument, folder);

    return folder;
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

nativeInstaller::Outcome runBackend (const juce::String& arguments, nativeInstaller::InstallObserver* observer)
{
    return nativeInstaller::run (arguments, nullptr, observer);
}
