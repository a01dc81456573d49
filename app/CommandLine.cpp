#include "CommandLine.h"
#include "installer/Backend.h"
#include "installer/Utf8.h"

#include <cstring>

CommandLine readCommandLine (const juce::String& commandLine)
{
    const auto tokens = juce::StringArray::fromTokens (commandLine, true);

    CommandLine result;
    result.update = tokens.contains ("/UPDATE", true);
    result.silent = tokens.contains ("/S", true);
    result.status = tokens.contains ("/STATUS", true);
    result.uninstall = tokens.contains ("/UNINSTALL", true);
    result.acceptLicence = tokens.contains ("/ACCEPTLICENSE", true);

    // As the install reads it: in exact letter case, and "/log=" or "/wait=" is refused, not ignored.
    for (const auto& token : tokens)
    {
        if (const auto text = token.unquoted(); text.startsWith ("/LOG="))
            result.logFile = text.fromFirstOccurrenceOf ("=", false, false).unquoted();
        else if (nativeInstaller::isOptionInOtherCase (text) && result.optionInOtherCase.isEmpty())
            result.optionInOtherCase = text;
    }

    for (const auto& token : tokens)
        if (const auto text = token.unquoted(); text.startsWith ("/WAIT="))
            result.waitSeconds = text.fromFirstOccurrenceOf ("=", false, false).unquoted();

    for (const auto& token : tokens)
    {
        if (token.startsWith ("--snapshots="))
        {
            result.snapshots = true;
            result.snapshotFolder = token.fromFirstOccurrenceOf ("=", false, false).unquoted();
            break;
        }
    }

    return result;
}

namespace
{
/** Whole-argument comparison, ignoring ASCII letter case only: the bytes need not be text. */
bool sameOption (const char* argument, const char* option)
{
    for (; *option != 0; ++argument, ++option)
    {
        const auto c = *argument;

        if ((c >= 'a' && c <= 'z' ? (char) (c - 'a' + 'A') : c) != *option)
            return false;
    }

    return *argument == 0;
}
} // namespace

int statusForUnreadableArguments (int argc, const char* const* argv)
{
    bool readable = true, silent = false, status = false, accepted = false, exactConsent = false;

    for (int i = 1; i < argc; ++i)
    {
        readable = readable && nativeInstaller::isValidUtf8 (argv[i]);
        silent = silent || sameOption (argv[i], "/S");
        status = status || sameOption (argv[i], "/STATUS") || sameOption (argv[i], "/UNINSTALL");
        accepted = accepted || sameOption (argv[i], "/ACCEPTLICENSE");
        exactConsent = exactConsent || std::strstr (argv[i], "/ACCEPTLICENSE") != nullptr;
    }

    if (readable)
        return -1;

    if (status)
        return 3;

    if (! silent)
        return 1;

    return accepted && exactConsent ? 3 : 2;
}

bool asksForWindowlessMode (int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
        if (sameOption (argv[i], "/S") || sameOption (argv[i], "/STATUS") || sameOption (argv[i], "/UNINSTALL"))
            return true;

    return false;
}
