#include "InstallArguments.h"

juce::String installArguments (const juce::String& folder, bool update)
{
    juce::String arguments;

    if (update)
        arguments << "/UPDATE ";

    arguments << "/S /ACCEPTLICENSE /VST3DIR=" << '"' << folder << '"';
    return arguments;
}
