#include "SafePath.h"

namespace nativeInstaller
{
bool safePath (const juce::String& path)
{
    if (path.isEmpty() || path.startsWithChar ('/') || path.containsChar ('\\') || path.containsChar (':'))
        return false;

    // Split by hand: a leading, trailing or doubled "/" must yield an empty segment.
    int start = 0;

    for (;;)
    {
        const auto slash = path.indexOfChar (start, '/');
        const auto segment = path.substring (start, slash < 0 ? path.length() : slash);

        if (segment.isEmpty() || segment == "." || segment == "..")
            return false;

        if (slash < 0)
            return true;

        start = slash + 1;
    }
}

juce::String normalisedPath (const juce::String& absolutePath)
{
    if (! absolutePath.startsWithChar ('/'))
        return {};

    // JUCE's File constructor folds ".." before it looks at the leading "/", so "/.." would become
    // a relative path; here the root simply absorbs it.
    juce::StringArray kept;
    kept.addTokens (absolutePath, "/", {});

    for (int i = 0; i < kept.size();)
    {
        if (kept[i].isEmpty() || kept[i] == ".")
            kept.remove (i);
        else if (kept[i] == "..")
        {
            kept.remove (i);

            if (i > 0)
                kept.remove (--i);
        }
        else
            ++i;
    }

    return "/" + kept.joinIntoString ("/");
}
} // namespace nativeInstaller
