/*
 * Builds the argument string from left to right; the update switch brings its own trailing space,
 * the log switch a leading one.
 */
#include "InstallArguments.h"

juce::String installArguments (const juce::String& folder, bool update, const juce::String& logFile)
{
    juce::String arguments;

    if (update)
        arguments << "/UPDATE ";

    arguments << "/S /ACCEPTLICENSE /VST3DIR=" << '"' << folder << '"';

    if (logFile.isNotEmpty() && ! logFile.containsChar ('"'))
        arguments << " /LOG=" << '"' << logFile << '"';

    return arguments;
}
