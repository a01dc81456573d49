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

int run (const juce::String& arguments, const juce::StringArray* wholeArguments)
{
    // Exact letter case on purpose: consent must be given in the documented form.
    if (! arguments.contains ("/ACCEPTLICENSE"))
        return 2;

    const auto folder = vst3FolderFromArguments (arguments);

    // The string has no escape for a double quote: an argument whose quotes and blanks split it
    // differently would name a shorter or another folder than the one given.
    if (wholeArguments != nullptr && vst3FolderFromArgumentList (*wholeArguments) != folder)
        return 3;

    if (! juce::File::isAbsolutePath (folder))
        return 3;

    try
    {
        return install (folder) ? 0 : 3;
    }
    catch (...)
    {
        return 3;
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
    return nativeInstaller::run (arguments, nullptr);
}

int backend (const juce::StringArray& processArguments)
{
    return nativeInstaller::run (nativeInstaller::joinArguments (processArguments), &processArguments);
}

nativeInstaller::Outcome runBackend (const juce::String& arguments, nativeInstaller::InstallObserver* observer)
{
    // Until the engine reports its own reasons: the status alone, with its coarse cause.
    juce::ignoreUnused (observer);
    nativeInstaller::Outcome outcome;
    outcome.status = backend (arguments);
    outcome.cause = outcome.status == 0   ? nativeInstaller::FailureCause::none
                    : outcome.status == 2 ? nativeInstaller::FailureCause::notAccepted
                                          : nativeInstaller::FailureCause::other;
    return outcome;
}
