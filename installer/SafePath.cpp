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
} // namespace nativeInstaller
