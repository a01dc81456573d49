/*
 * Runs safePath over a table of relative paths and compares its verdict with the expected one.
 * Empty, absolute, "." and ".." parts, colons and backslashes are refused, while names that merely
 * contain dots pass.
 */
#include "installer/SafePath.h"

#include <gtest/gtest.h>

namespace
{
struct PathCase
{
    const char* path;
    bool accepted;
};

// Each rejected case breaks exactly one rule; the accepted ones sit just inside a rule.
const PathCase pathCases[] = {
    { "manifest.json", true },
    { "AU/Torvel Quenix Lite.component/Contents/PkgInfo", true },
    { "Documents/.hidden/file", true },
    { "a/.../b", true },
    { "...", true },
    { ".a", true },
    { "a..", true },
    { "Dokumenty/Instrukcja żółć.txt", true },
    { "a b/c d", true },
    { "", false },
    { "/a", false },
    { "/", false },
    { "a/", false },
    { "a//b", false },
    { ".", false },
    { "./a", false },
    { "a/./b", false },
    { "a/.", false },
    { "..", false },
    { "../a", false },
    { "a/../b", false },
    { "a/..", false },
    { "C:/a", false },
    { "a:b", false },
    { "a\\b", false },
    { "\\a", false },
    { "a/b\\", false },
};

TEST (SafePath, FollowsThePathRule)
{
    // The table holds UTF-8 bytes, and one path has Polish letters, so the conversion has to be
    // explicit.
    for (const auto& c : pathCases)
        EXPECT_EQ (nativeInstaller::safePath (juce::String::fromUTF8 (c.path)), c.accepted) << "path: \"" << c.path << "\"";
}
} // namespace
