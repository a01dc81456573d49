#include "ArchiveFixture.h"
#include "Sandbox.h"
#include "app/CommandLine.h"
#include "installer/Backend.h"
#include "installer/Locations.h"
#include "installer/Utf8.h"
#include "installer/NativeInstaller.h"
#include "installer/SafePath.h"

#include <gtest/gtest.h>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{
/** Sets (or, with nullptr, unsets) one environment variable as raw bytes for a scope. */
struct ScopedVariable
{
    // Only the name's pointer is kept, so the string must outlive the object; the literals used
    // here do.
    ScopedVariable (const char* variableName, const char* value)
        : name (variableName)
    {
        // The old value is copied before the change, because setenv or unsetenv may invalidate
        // what getenv returned.
        if (const auto* old = std::getenv (name))
            previous = std::string (old);

        if (value != nullptr)
            setenv (name, value, 1);
        else
            unsetenv (name);
    }

    // Guards on the same variable must end in reverse order of creation, which nested scopes
    // ensure.
    ~ScopedVariable()
    {
        if (previous.has_value())
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

    const char* name;
    // Empty means the variable was unset, which is not the same as set to an empty string.
    std::optional<std::string> previous;
};

// ".." may take away what it follows, never climb above "/", and never leave the path relative.
TEST (NormalisedPath, ResolvesDotsOnTheTextAlone)
{
    // In "/a/b/../../.." the first two steps take away b and a, and the third has nothing left to
    // remove, so the result is "/". Only names of exactly one or two dots are special: "..." and
    // "..c" stay. Spaces and tabs are kept, and a path that doesn't start with "/" gives an empty
    // string.
    const std::pair<const char*, const char*> cases[] = {
        { "/", "/" },
        { "/..", "/" },
        { "/../..", "/" },
        { "/../Shared/VST3", "/Shared/VST3" },
        { "/a/b/../../..", "/" },
        { "/a/../../x", "/x" },
        { "/a/./b/", "/a/b" },
        { "//a///b", "/a/b" },
        { "/a/b/..", "/a" },
        { "/a/.../b", "/a/.../b" },
        { "/a./.b/..c", "/a./.b/..c" },
        { "/a\tb/ c ", "/a\tb/ c " },
        { "a/b", "" },
        { "~/a", "" },
        { "", "" },
    };

    for (const auto& [path, expected] : cases)
        EXPECT_EQ (nativeInstaller::normalisedPath (path), juce::String (expected)) << path;
}

TEST (Utf8, AcceptsOnlyWellFormedText)
{
    // The invalid rows cover the separate ways to fail: a stray or missing continuation byte, a
    // form longer than needed, a surrogate, and a value past the last code point. An overlong "/"
    // matters because a lax decoder would see a path separator where a byte comparison sees none.
    const std::pair<const char*, bool> cases[] = {
        { "", true },
        { "plain/ascii", true },
        { "caf\xc3\xa9", true },      // é
        { "\xe2\x80\x94", true },     // em dash
        { "\xf0\x9f\x8e\xb9", true }, // U+1F3B9
        { "\xf4\x8f\xbf\xbf", true }, // U+10FFFF, the last code point
        { "\xef\xbf\xbd", true },     // U+FFFD itself is text
        { "\x80", false },            // stray continuation byte
        { "caf\xe9", false },         // Latin-1 at the end
        { "\xe9t\xe9", false },       // ... at the start and in the middle
        { "\xff", false },            // never a UTF-8 byte
        { "\xfe\xfe", false },
        { "\xc3", false },                 // truncated 2-byte sequence
        { "\xe2\x80", false },             // truncated 3-byte sequence
        { "\xf0\x9f\x8e", false },         // truncated 4-byte sequence
        { "\xe2\x80/x", false },           // truncated before more text
        { "\xc0\xaf", false },             // overlong "/"
        { "\xc1\xbf", false },             // overlong
        { "\xe0\x80\xaf", false },         // overlong "/"
        { "\xf0\x80\x80\xaf", false },     // overlong "/"
        { "\xed\xa0\x80", false },         // surrogate U+D800
        { "\xf4\x90\x80\x80", false },     // U+110000
        { "\xf8\x88\x80\x80\x80", false }, // 5-byte form
    };

    // The label is in hex because the bytes may not be printable text.
    for (const auto& [text, valid] : cases)
        EXPECT_EQ (nativeInstaller::isValidUtf8 (text), valid) << juce::String::toHexString (text, (int) std::strlen (text));
}

TEST (Locations, HomeAndTempAreReadAsBytesAndMustBeAbsolute)
{
    Sandbox s;
    const auto home = s.home.getFullPathName().toStdString();
    const auto temp = s.temp.getFullPathName().toStdString();

    // An empty tempValue unsets TMPDIR, while an empty string sets it to nothing; both should lead
    // to "/tmp". A null expectedTemp stands for the sandbox's own folder.
    struct Case
    {
        std::string homeValue;
        std::optional<std::string> tempValue;
        bool usable;
        const char* expectedTemp;
    };

    // Usable rows may spell a folder in a roundabout way, but must come out as the plain path. A
    // home folder has to exist as well: the "/missing" row is well-formed and absolute, yet
    // refused.
    const Case cases[] = {
        { home, temp, true, nullptr },
        { home + "/", temp + "/./", true, nullptr },
        { home + "/../home", temp, true, nullptr },
        { home, std::nullopt, true, "/tmp" }, // a fresh login has no TMPDIR
        { home, std::string(), true, "/tmp" },
        { "~", temp, false, nullptr },
        { "~x", temp, false, nullptr },
        { "~/home", temp, false, nullptr },
        { "home", temp, false, nullptr },
        { "", temp, false, nullptr },
        { home + "/caf\xe9", temp, false, nullptr },
        { home + "\xe2\x80", temp, false, nullptr },
        { home + "/missing", temp, false, nullptr },
        { home, "tmp", false, nullptr },
        { home, "~/tmp", false, nullptr },
        { home, temp + "/\x80", false, nullptr },
    };

    for (const auto& c : cases)
    {
        const ScopedVariable h ("HOME", c.homeValue.c_str());
        const ScopedVariable t ("TMPDIR", c.tempValue.has_value() ? c.tempValue->c_str() : nullptr);
        const auto label = juce::String::toHexString (c.homeValue.data(), (int) c.homeValue.size()) + " / "
                           + (c.tempValue.has_value() ? juce::String::toHexString (c.tempValue->data(), (int) c.tempValue->size()) : "unset");

        // The folder argument is a plain absolute path, so a refusal can only come from the two
        // variables.
        const auto locations = nativeInstaller::readLocations ("/x");
        // A mismatch ends the test here. Rows that are rightly refused go on and skip the value
        // checks, as there is nothing to read.
        ASSERT_EQ (locations.has_value(), c.usable) << label;

        if (locations.has_value())
        {
            EXPECT_EQ (locations->home, s.home) << label;
            EXPECT_EQ (locations->temp, c.expectedTemp != nullptr ? juce::File (c.expectedTemp) : s.temp) << label;
        }
    }
}

// The order matters: "~/../Shared/VST3" first becomes "/Users/someone/../Shared/VST3" and then
// "/Users/Shared/VST3". Normalising first would have had no absolute path to work on.
TEST (Locations, FolderTextIsExpandedThenNormalised)
{
    const auto home = juce::File::createFileWithoutCheckingPath ("/Users/someone");
    // A null expectation means no folder at all. The "~root" row relies on that account's home
    // being "/root".
    const std::pair<const char*, const char*> cases[] = {
        { "~", "/Users/someone" },
        { "~/", "/Users/someone" },
        { "~/../Shared/VST3", "/Users/Shared/VST3" },
        { "~/a/../../x", "/Users/x" },
        { "~/../../../..", "/" },
        { "~root/VST3", "/root/VST3" },
        { "/../Shared/VST3", "/Shared/VST3" },
        { "/..", "/" },
        { "/a/b/../c", "/a/c" },
        { "~no-such-account-here/VST3", nullptr },
        { "relative/VST3", nullptr },
        { "../VST3", nullptr },
        { "", nullptr },
    };

    for (const auto& [text, expected] : cases)
    {
        const auto folder = nativeInstaller::folderFromText (text, home);
        ASSERT_EQ (folder.has_value(), expected != nullptr) << text;

        if (folder.has_value())
        {
            EXPECT_EQ (folder->getFullPathName(), juce::String (expected)) << text;
        }
    }
}

// The whole engine: a ".." form lands exactly where it names, and a refused environment leaves
// every folder as it was, the temporary folder included.
TEST (Locations, InstallGoesWhereTheNormalisedFolderIs)
{
    Sandbox s;
    const auto data = ArchiveFixture::valid().build();
    auto install = [&] (const juce::String& folder)
    { return nativeInstaller::installPayload (data.getData(), data.getSize(), folder); };
    // Checks the failing step too, so that an install which got further and failed for another
    // reason doesn't pass as a refusal.
    auto refusedByLocations = [] (const nativeInstaller::Result& r)
    { return r.failed() && r.getFailure().step == nativeInstaller::Step::locations; };

    ASSERT_TRUE (install ("~/../Shared/VST3"));
    EXPECT_TRUE (s.root.getChildFile ("Shared/VST3/Torvel Quenix Lite.vst3").isDirectory());

    // Taken after the successful install, so the bundle it placed is part of the state to be
    // preserved.
    const auto before = s.snapshot (s.root);

    for (const char* badHome : { "~", "home", "/caf\xe9" })
    {
        // The target is absolute and needs no home folder, yet a bad HOME must still stop the run.
        const ScopedVariable h ("HOME", badHome);
        EXPECT_TRUE (refusedByLocations (install (s.root.getChildFile ("elsewhere").getFullPathName()))) << badHome;
    }

    {
        // HOME is back to its earlier value by now, so TMPDIR alone causes this refusal.
        const ScopedVariable t ("TMPDIR", "tmp");
        EXPECT_TRUE (refusedByLocations (install (s.root.getChildFile ("elsewhere").getFullPathName())));
    }

    EXPECT_EQ (s.snapshot (s.root), before);
}

// JUCE's own joining quotes only on a space; these arguments must come back whole, or the run must
// fail rather than take a shorter folder.
TEST (WholeArguments, AFolderArgumentIsReadWholeOrRefused)
{
    struct Case
    {
        juce::StringArray arguments;
        const char* folder; // what the joined line reads; nullptr: it reads another, and the run fails
    };

    const Case cases[] = {
        { { "/S", "/ACCEPTLICENSE", "/VST3DIR=/a b" }, "/a b" },
        { { "/VST3DIR=/a\tb" }, "/a\tb" },
        { { "/VST3DIR=/a\nb", "/S" }, "/a\nb" },
        { { "/VST3DIR=/a\r\nb\n" }, "/a\r\nb\n" },
        { { "/VST3DIR=\"/a b/c\"" }, "/a b/c" },
        { { "\"/VST3DIR=/a b\"" }, "/a b" },
        { { "/VST3DIR='/a'" }, "/a" },
        { { "/VST3DIR=/a\"b" }, "/a\"b" }, // last: its open quote swallows nothing
        { { "/VST3DIR=/a\"b", "/S" }, nullptr },
        { { "/VST3DIR=/a\" b", "/S" }, nullptr },
        { { "/VST3DIR=/x", "a\t/VST3DIR=/y" }, "/x" },
        { { "'/VST3DIR=/a b'" }, nullptr }, // single quotes do not hold a space together
        { { "/VST3DIR=/a", "/VST3DIR=/b c" }, "/b c" },
    };

    for (const auto& c : cases)
    {
        const auto line = nativeInstaller::joinArguments (c.arguments);
        const auto whole = nativeInstaller::vst3FolderFromArgumentList (c.arguments);
        const auto read = nativeInstaller::vst3FolderFromArguments (line);

        if (c.folder != nullptr)
        {
            EXPECT_EQ (read, juce::String (c.folder)) << line;
            EXPECT_EQ (whole, read) << line;
        }
        else
        {
            EXPECT_NE (whole, read) << line;
        }
    }

    // The check sits after the consent test and before anything is touched.
    Sandbox s;
    const auto folder = s.root.getChildFile ("a").getFullPathName();
    const auto before = s.snapshot (s.root);
    EXPECT_EQ (backend (juce::StringArray{ "/S", "/VST3DIR=" + folder + "\" b", "/x" }), 2);
    EXPECT_EQ (backend (juce::StringArray{ "/S", "/ACCEPTLICENSE", "/VST3DIR=" + folder + "\" b", "/x" }), 3);
    EXPECT_EQ (s.snapshot (s.root), before);

    // So does a log whose open quote swallows the arguments after it: no log of another name, no install.
    const auto log = s.root.getChildFile ("deploy.log").getFullPathName();
    EXPECT_EQ (backend (juce::StringArray{ "/S", "/ACCEPTLICENSE", "/VST3DIR=" + folder, "/LOG=" + log + "\" b", "c" }), 3);
    EXPECT_EQ (s.snapshot (s.root), before);
}

TEST (UnreadableArguments, EndTheProgramBeforeJuceSeesThem)
{
    struct Case
    {
        std::vector<const char*> argv;
        int status;
    };

    const Case cases[] = {
        { { "exe", "/S", "/ACCEPTLICENSE", "/VST3DIR=/a" }, -1 },
        { { "exe" }, -1 },
        { { "exe", "/S", "/ACCEPTLICENSE", "/VST3DIR=/caf\xe9" }, 3 },
        { { "exe", "/s", "/acceptlicense", "/VST3DIR=/\xff/x" }, 2 }, // consent not in the exact form
        { { "exe", "/S", "/VST3DIR=/\x80" }, 2 },
        { { "exe", "/S", "/ACCEPTLICENSE=YES", "\xe9" }, 2 },
        { { "exe", "/VST3DIR=/\xe2\x80" }, 1 },
        { { "exe", "--snapshots=/tmp/\xe9" }, 1 },
        { { "exe", "/S\xe9", "/ACCEPTLICENSE" }, 1 },
        { { "exe", "/status", "/VST3DIR=/\xe9" }, 3 }, // a query that cannot be answered, not a wizard's 1
    };

    for (const auto& c : cases)
        EXPECT_EQ (statusForUnreadableArguments ((int) c.argv.size(), c.argv.data()), c.status) << c.argv.back();
}
} // namespace
