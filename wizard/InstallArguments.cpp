#include "InstallArguments.h"

juce::String installArguments (const juce::String& folder, bool update, const juce::String& logFile,
                               const std::optional<juce::String>& waitSeconds)
{
    juce::String arguments;

    if (update)
        arguments << "/UPDATE ";

    arguments << "/S /ACCEPTLICENSE /VST3DIR=" << '"' << folder << '"';

    if (logFile.isNotEmpty() && ! logFile.containsChar ('"'))
        arguments << " /LOG=" << '"' << logFile << '"';

    // A bound with a quote cannot travel whole, and is no number: sent empty, it is refused as
    // the silent install refuses it, instead of giving way to the default.
    if (waitSeconds.has_value())
        arguments << " /WAIT=" << '"' << (waitSeconds->containsChar ('"') ? juce::String() : *waitSeconds) << '"';

    return arguments;
}
