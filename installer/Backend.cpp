#include "Backend.h"
#include "NativeInstaller.h"

namespace nativeInstaller
{
juce::String vst3FolderFromArguments (const juce::String& arguments)
{
    const auto tokens = juce::StringArray::fromTokens (arguments, true);
    juce::String folder;

    for (const auto& token : tokens)
    {
        const auto text = token.unquoted();

        if (text.startsWith ("/VST3DIR="))
            folder = text.fromFirstOccurrenceOf ("=", false, false).unquoted();
    }

    return folder;
}
} // namespace nativeInstaller

int backend (const juce::String& arguments)
{
    // Exact letter case on purpose: consent must be given in the documented form.
    if (! arguments.contains ("/ACCEPTLICENSE"))
        return 2;

    const auto folder = nativeInstaller::vst3FolderFromArguments (arguments);

    if (! juce::File::isAbsolutePath (folder))
        return 3;

    try
    {
        return nativeInstaller::install (folder) ? 0 : 3;
    }
    catch (...)
    {
        return 3;
    }
}
