#include "Sandbox.h"

#include <gtest/gtest.h>

// The sandbox must stay where it belongs and put the environment back exactly: restoring an unset
// TMPDIR as an empty one made later sandboxes (and the installer's staging folders) land in "/".
TEST (Sandbox, LiesInTmpAndRestoresTmpdirWhenItWasUnsetEmptyOrRelative)
{
    const SavedVariable outer ("TMPDIR");

    for (const char* start : { (const char*) nullptr, "", "relative" })
    {
        SCOPED_TRACE (start == nullptr ? "unset" : start);

        if (start == nullptr)
            unsetenv ("TMPDIR");
        else
            setenv ("TMPDIR", start, 1);

        {
            Sandbox s;
            EXPECT_EQ (s.root.getParentDirectory(), juce::File ("/tmp"));
            EXPECT_EQ (juce::File::getSpecialLocation (juce::File::tempDirectory), s.temp);
        }

        const char* after = std::getenv ("TMPDIR");

        if (start == nullptr)
            EXPECT_EQ (after, nullptr);
        else
            EXPECT_STREQ (after, start);
    }
}
