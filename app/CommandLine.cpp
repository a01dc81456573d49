#include "CommandLine.h"

bool updateRequested = false;

CommandLine readCommandLine (const juce::String& commandLine)
{
    const auto tokens = juce::StringArray::fromTokens (commandLine, true);

    CommandLine result;
    result.update = tokens.contains ("/UPDATE", true);
    result.silent = tokens.contains ("/S", true);
    result.acceptLicence = tokens.contains ("/ACCEPTLICENSE", true);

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
