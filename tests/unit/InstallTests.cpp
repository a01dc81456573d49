#include "ArchiveFixture.h"
#include "ProcessorLimit.h"
#include "Sandbox.h"
#include "installer/NativeInstaller.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
using nativeInstaller::Step;

// Hands the installer a plain pointer and size. The block that owns the bytes is a local, so it
// stays alive until installPayload returns. The fixture is taken by const reference, which lets a
// test install the same archive twice.
nativeInstaller::Result installFixture (const ArchiveFixture& archive, const juce::String& vst3Folder)
{
    const auto data = archive.build();
    return nativeInstaller::installPayload (data.getData(), data.getSize(), vst3Folder);
}

/** A refusal for its own reason: at this step, and by this rule (or with this errno). */
::testing::AssertionResult refusedFor (const nativeInstaller::Result& result, Step step, const juce::String& rule,
                                       int error = 0)
{
    // Success has to be ruled out before getFailure is asked for, and it gets its own message
    // because there is no failure to describe.
    if (! result.failed())
        return ::testing::AssertionFailure() << "installed";

    const auto& f = result.getFailure();

    // All three parts must match. With the default error of 0, a failure that carries an errno
    // does not pass for a broken rule, even at the right step.
    if (f.step != step || f.rule != rule || f.error != error)
        return ::testing::AssertionFailure() << "refused for another reason: " << f.describe();

    return ::testing::AssertionSuccess();
}

/** The modification time of every folder below and including under: a run that touched none of
    them changed none. */
juce::StringArray folderTimes (const juce::File& under)
{
    juce::StringArray lines;
    auto add = [&lines, &under] (const juce::File& folder)
    {
        struct stat info;

        if (stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
            return;

#if defined(__APPLE__)
        const auto& modified = info.st_mtimespec;
#else
        const auto& modified = info.st_mtim;
#endif
        lines.add (folder.getRelativePathFrom (under) + " " + juce::String ((juce::int64) modified.tv_sec) + "."
                   + juce::String ((juce::int64) modified.tv_nsec));
    };

    add (under);

    for (const auto& entry : juce::RangedDirectoryIterator (under, true, "*", juce::File::findDirectories))
        add (entry.getFile());

    lines.sort (false);
    return lines;
}

juce::String vst3FolderOf (const Sandbox& s)
{
    return s.home.getChildFile ("Library/Audio/Plug-Ins/VST3").getFullPathName();
}

juce::File supportFolderOf (const Sandbox& s)
{
    return s.home.getChildFile ("Library/Application Support/SENVAR/TORVEL QUENIX Lite");
}

/** Puts an earlier installation in place, so that "nothing changed" is checked against real targets. */
void installEarlierVersion (const Sandbox& s)
{
    // The earlier version differs in both directions: it lacks one file that the valid archive has
    // and holds one that the valid archive lacks. A later install must therefore both add and
    // remove something, and a refused one leaves a tree that cannot be mistaken for the new
    // version.
    auto earlier = ArchiveFixture::valid();
    earlier.remove ("Documents/Instructions/PL/Licence.txt");
    earlier.add ("VST3/Torvel Quenix Lite.vst3/Contents/Old.txt", "from the earlier version\n");
    earlier.writeManifest();
    // ASSERT_TRUE leaves by a plain return, which is why this helper returns void. A failure here
    // is recorded but ends just the helper, and the calling test carries on.
    ASSERT_TRUE (installFixture (earlier, vst3FolderOf (s)));
}

// A payload of many folders (a sample library's, or preset banks) installs within the descriptor
// limit a Mac gives a process by default (256): a run holds only the folders on its way open.
TEST (Install, ManyFoldersInstallWithinTheDefaultDescriptorLimit)
{
    Sandbox s;
    auto archive = ArchiveFixture::valid();

    for (int i = 0; i < 600; ++i)
        archive.add ("Documents/Instructions/Presets/Bank " + juce::String (i) + "/Preset.txt", "preset " + juce::String (i) + "\n");

    archive.writeManifest();
    const juce::File vst3 (vst3FolderOf (s));

    struct rlimit saved;
    ASSERT_EQ (getrlimit (RLIMIT_NOFILE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 256;
    ASSERT_EQ (setrlimit (RLIMIT_NOFILE, &limited), 0);
    const auto result = installFixture (archive, vst3.getFullPathName());
    ASSERT_EQ (setrlimit (RLIMIT_NOFILE, &saved), 0);

    ASSERT_TRUE (result) << result.describe();
    EXPECT_EQ (supportFolderOf (s).getChildFile ("Instructions/Presets/Bank 599/Preset.txt").loadFileAsString(), "preset 599\n");
}

TEST (Install, FirstInstallPlacesEveryFileAndTheExecuteBits)
{
    const UsualUmask umask;
    Sandbox s;
    const auto archive = ArchiveFixture::valid();
    const juce::File vst3 (vst3FolderOf (s));

    ASSERT_TRUE (installFixture (archive, vst3.getFullPathName()));

    const auto components = s.home.getChildFile ("Library/Audio/Plug-Ins/Components");
    const auto support = supportFolderOf (s);

    EXPECT_EQ (vst3.getChildFile ("Torvel Quenix Lite.vst3/Contents/Info.plist").loadFileAsString(), "vst3 plist\n");
    EXPECT_EQ (components.getChildFile ("Torvel Quenix Lite.component/Contents/Info.plist").loadFileAsString(), "au plist\n");
    EXPECT_EQ (support.getChildFile ("Instructions/PL/Licence.txt").loadFileAsString(), "licencja\n");
    EXPECT_EQ (support.getChildFile ("THIRD_PARTY_NOTICES.txt").loadFileAsString(), "notices\n");

    // The archive's entries are 0600: whatever the user's umask allows of rw-r--r--, plus the execute
    // bits for the binaries, so that a host running as another user can load the plug-in.
    EXPECT_EQ (modeOf (vst3.getChildFile ("Torvel Quenix Lite.vst3/Contents/MacOS/Torvel Quenix Lite")), 0755);
    EXPECT_EQ (modeOf (components.getChildFile ("Torvel Quenix Lite.component/Contents/MacOS/Torvel Quenix Lite")), 0755);
    EXPECT_EQ (modeOf (vst3.getChildFile ("Torvel Quenix Lite.vst3/Contents/Info.plist")), 0644);
    EXPECT_EQ (modeOf (support.getChildFile ("THIRD_PARTY_NOTICES.txt")), 0644);

    // Nothing but the four items: no siblings, no staging folder.
    EXPECT_EQ (vst3.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (components.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (support.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    EXPECT_EQ (s.temp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (Install, ReplacesAnEarlierInstallationWhole)
{
    Sandbox s;
    installEarlierVersion (s);
    ASSERT_TRUE (installFixture (ArchiveFixture::valid(), vst3FolderOf (s)));

    const juce::File vst3 (vst3FolderOf (s));
    // A file only the earlier bundle had is gone: bundles are replaced, not merged.
    EXPECT_FALSE (vst3.getChildFile ("Torvel Quenix Lite.vst3/Contents/Old.txt").exists());
    // The earlier version was installed without this file, so finding it proves that the
    // instructions were replaced as well as the bundle.
    EXPECT_TRUE (supportFolderOf (s).getChildFile ("Instructions/PL/Licence.txt").existsAsFile());
    EXPECT_EQ (vst3.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (supportFolderOf (s).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    EXPECT_EQ (s.stagingFolders(), 0);
}

struct BrokenPayload
{
    // Used as the failure message, so that a failing row of the table can be told from the others
    // inside a single test.
    const char* what;
    // Edits a fresh valid archive in place. It must leave exactly one rule broken at the point
    // where the installer stops, or the expected rule may be hidden by an earlier one.
    std::function<void (ArchiveFixture&)> breakIt;
    Step step;
    const char* rule;
};

juce::String replaced (const juce::String& text, const juce::String& from, const juce::String& to)
{
    // Replacing text that is not there would return the manifest unchanged, and the case would
    // then quietly test a valid payload. In debug builds the assertion stops that.
    jassert (text.contains (from));
    return text.replaceFirstOccurrenceOf (from, to);
}

const juce::String noticesPath = "Documents/THIRD_PARTY_NOTICES.txt";
// Must be the digest of the very content that the valid fixture stores for this file, line break
// included, because the table searches the manifest for it.
const juce::String noticesDigest = ArchiveFixture::sha256 ("notices\n");
// Has to match, space for space, what writeManifest writes for this file. The case that drops a
// file from the list also removes a comma and a space in front of it, so this element must not be
// the first in the array. It is built from the two constants above, which therefore have to stay
// ahead of it.
const juce::String noticesElement = "{\"path\": \"" + noticesPath + "\", \"sha256\": \"" + noticesDigest + "\"}";
// A file added so that the number of listed paths still equals the number of entries. When its
// element is then overwritten by a second notices element, or its path by the manifest's own, the
// count check has nothing to object to and the intended rule is the one reached.
const juce::String extraPath = "Documents/Instructions/EN/Extra.txt";
const juce::String extraElement = "{\"path\": \"" + extraPath + "\", \"sha256\": \"" + ArchiveFixture::sha256 ("x") + "\"}";

/** Pseudo-random text that deflates to a few kilobytes: cutting its stream loses content. */
juce::MemoryBlock textBytes (size_t size, int seed)
{
    // The same seed and size give the same bytes on each call, so a test can regenerate the
    // expected content instead of keeping a copy.
    juce::Random random (seed);
    juce::MemoryBlock bytes (size);

    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) ('a' + random.nextInt (20));

    // The bytes are the letters a to t and include no zero, so turning the block into a string for
    // comparison loses nothing.
    return bytes;
}

/** Puts a deflated notices file of 5000 bytes in the payload and lists it. */
void deflateNotices (ArchiveFixture& a)
{
    a.remove (noticesPath);
    // With about 4.3 bits of information in each letter, 5000 bytes deflate to well over 2500.
    // Cutting 100 bytes from that stream thus removes real content, not just its ending.
    a.addBytes (noticesPath, textBytes (5000, 1), true);
    // Written after the new content is in, so that the digest fits the 5000 bytes and the size or
    // stream that the caller then damages is the only thing wrong.
    a.writeManifest();
}

// Each case breaks one validity rule of an otherwise valid payload.
// clang-format off
const BrokenPayload brokenPayloads[] = {
    { "fewer than two entries", [] (ArchiveFixture& a) { a.entries.clear(); a.setManifest ("{\"platform\": \"macos\", \"version\": \"" INSTALLER_VERSION "\", \"files\": []}"); }, Step::archive, "fewer than two entries" },
    { "entry name breaks the path rule", [] (ArchiveFixture& a) { a.add ("Documents/Instructions/../../escape.txt", "x"); a.writeManifest(); }, Step::archive, "entry name breaks the path rule" },
    { "entry name with a backslash", [] (ArchiveFixture& a) { a.add ("Documents/Instructions\\EN\\x.txt", "x"); a.writeManifest(); }, Step::archive, "entry name breaks the path rule" },
    { "directory entry", [] (ArchiveFixture& a) { a.add ("Documents/", ""); }, Step::archive, "entry name breaks the path rule" },
    { "two entries with one name", [] (ArchiveFixture& a) { a.add (noticesPath, "notices\n"); a.writeManifest(); }, Step::archive, "two entries with one name" },
    { "recorded size over the limit", [] (ArchiveFixture& a) { a.remove (noticesPath); a.add (noticesPath, "notices\n", 200000001); a.writeManifest(); }, Step::archive, "recorded size over 200000000 bytes" },
    { "no manifest", [] (ArchiveFixture& a) { a.remove ("manifest.json"); }, Step::archive, "no manifest.json at the top level" },
    { "manifest not at the top level", [] (ArchiveFixture& a) { const auto m = a.manifest(); a.remove ("manifest.json"); a.add ("Documents/Instructions/manifest.json", m); }, Step::archive, "no manifest.json at the top level" },
    { "manifest in other letter case", [] (ArchiveFixture& a) { const auto m = a.manifest(); a.remove ("manifest.json"); a.add ("Manifest.json", m); }, Step::archive, "no manifest.json at the top level" },
    { "entry that cannot be extracted", [] (ArchiveFixture& a) { a.add ("Documents/Instructions/EN", "a file where a folder must be"); a.writeManifest(); }, Step::extraction, "entry that cannot be extracted" },
    { "manifest is not JSON", [] (ArchiveFixture& a) { a.setManifest (a.manifest().dropLastCharacters (1)); }, Step::manifest, "manifest is not a JSON object" },
    { "empty manifest", [] (ArchiveFixture& a) { a.setManifest (""); }, Step::manifest, "manifest is not a JSON object" },
    { "platform in other letter case", [] (ArchiveFixture& a) { a.writeManifest ("macOS"); }, Step::manifest, "platform is not \"macos\"" },
    { "platform missing", [] (ArchiveFixture& a) { a.setManifest (replaced (a.manifest(), "\"platform\": \"macos\", ", "")); }, Step::manifest, "platform is not \"macos\"" },
    { "other version", [] (ArchiveFixture& a) { a.writeManifest ("macos", "1.0.11"); }, Step::manifest, "version is not \"" INSTALLER_VERSION "\"" },
    { "version with a suffix", [] (ArchiveFixture& a) { a.writeManifest ("macos", INSTALLER_VERSION " "); }, Step::manifest, "version is not \"" INSTALLER_VERSION "\"" },
    { "files is not an array", [] (ArchiveFixture& a) { a.setManifest ("{\"platform\": \"macos\", \"version\": \"" INSTALLER_VERSION "\", \"files\": {}}"); }, Step::manifest, "files is not an array" },
    { "one file not listed", [] (ArchiveFixture& a) { a.setManifest (replaced (a.manifest(), ", " + noticesElement, "")); }, Step::manifest, "files does not list every entry but the manifest" },
    { "one file listed twice", [] (ArchiveFixture& a) { a.add (extraPath, "x"); a.writeManifest(); a.setManifest (replaced (a.manifest(), extraElement, noticesElement)); }, Step::manifest, "path listed twice" },
    { "manifest lists itself", [] (ArchiveFixture& a) { a.add (extraPath, "x"); a.writeManifest(); a.setManifest (replaced (a.manifest(), "\"" + extraPath, "\"manifest.json")); }, Step::manifest, "path outside the four items" },
    { "listed path is not an entry", [] (ArchiveFixture& a) { a.setManifest (replaced (a.manifest(), "Documents/Instructions/PL/Licence.txt", "Documents/Instructions/PL/Licencja.txt")); }, Step::manifest, "listed path is not an entry" },
    { "listed path breaks the path rule", [] (ArchiveFixture& a) { a.setManifest (replaced (a.manifest(), "\"Documents/Instructions/PL/Licence.txt", "\"Documents/Instructions/PL/./Licence.txt")); }, Step::manifest, "listed path breaks the path rule" },
    { "file outside the four groups", [] (ArchiveFixture& a) { a.add ("Documents/Extra.txt", "x"); a.writeManifest(); }, Step::manifest, "path outside the four items" },
    { "file beside the instructions folder", [] (ArchiveFixture& a) { a.add ("Documents/InstructionsX/EN/Extra.txt", "x"); a.writeManifest(); }, Step::manifest, "path outside the four items" },
    { "digest in upper case", [] (ArchiveFixture& a) { a.setManifest (replaced (a.manifest(), noticesDigest, noticesDigest.toUpperCase())); }, Step::manifest, "digest differs from the content" },
    { "digest one character short", [] (ArchiveFixture& a) { a.setManifest (replaced (a.manifest(), noticesDigest, noticesDigest.dropLastCharacters (1))); }, Step::manifest, "digest is not 64 characters" },
    { "digest of other content", [] (ArchiveFixture& a) { a.setManifest (replaced (a.manifest(), noticesDigest, ArchiveFixture::sha256 ("notices"))); }, Step::manifest, "digest differs from the content" },
    { "content changed after packing", [] (ArchiveFixture& a) { const auto m = a.manifest(); a.remove (noticesPath); a.add (noticesPath, "notices!\n"); a.setManifest (m); }, Step::manifest, "digest differs from the content" },
    { "recorded size larger than the content", [] (ArchiveFixture& a) { a.entry (noticesPath).recordedSize = 9; }, Step::archive, "stored entry with two sizes" },
    { "stored entry with two sizes", [] (ArchiveFixture& a) { a.entry (noticesPath).recordedSize = 7; }, Step::archive, "stored entry with two sizes" },
    { "inflates to more than its recorded size", [] (ArchiveFixture& a) { deflateNotices (a); a.entry (noticesPath).recordedSize = 4000; }, Step::extraction, "entry inflates past its recorded size" },
    { "deflated stream cut short", [] (ArchiveFixture& a) { deflateNotices (a); a.entry (noticesPath).cutFromStream = 100; }, Step::extraction, "entry ends before its recorded size" },
    { "stored entry cut short", [] (ArchiveFixture& a) { a.entry (noticesPath).cutFromStream = 1; }, Step::archive, "stored entry with two sizes" },
    { "local header past the end", [] (ArchiveFixture& a) { a.entry (noticesPath).recordedHeaderAt = 0x7fffffff; }, Step::archive, "no local header where the directory says" },
    { "local header's data past the end", [] (ArchiveFixture& a) { a.entry (noticesPath).localExtraLength = 0xffff; }, Step::archive, "entry data outside the archive" },
    { "an item with no file", [] (ArchiveFixture& a) { a.remove (noticesPath); a.writeManifest(); }, Step::manifest, "no file of this item" },
    { "local header inside the directory", [] (ArchiveFixture& a) { a.entry (noticesPath).recordedHeaderAt = 4; }, Step::archive, "no local header where the directory says" },
};
// clang-format on

TEST (Install, RefusesEveryBrokenPayloadWithoutTouchingAnything)
{
    for (const auto& c : brokenPayloads)
    {
        // Each case gets its own folders, so one that does leave something behind cannot disturb
        // the cases after it.
        Sandbox s;
        installEarlierVersion (s);
        // Both records are taken after the earlier version is in place and before the refused run.
        // The snapshot covers the tree, the times cover writes that were undone.
        const auto before = s.snapshot (s.home);
        const auto timesBefore = folderTimes (s.home);

        auto archive = ArchiveFixture::valid();
        // Where a fault shows up decides the expected step. The notices file holds 8 bytes, so a
        // stored entry recorded as 7 or 9 is refused from the directory alone, at Step::archive.
        // The deflated one holds 5000 bytes but is recorded as 4000, which comes to light only
        // while inflating, at Step::extraction.
        c.breakIt (archive);

        const auto result = installFixture (archive, vst3FolderOf (s));
        // EXPECT is used rather than ASSERT so that the remaining cases still run after one fails.
        EXPECT_TRUE (refusedFor (result, c.step, c.rule)) << c.what;
        // failed() comes first because getFailure is meaningful only for a failure; the && keeps
        // it from being called on a success. Whatever rule was broken, the user-facing cause is
        // the same.
        EXPECT_TRUE (result.failed() && result.getFailure().cause == nativeInstaller::FailureCause::damagedInstaller) << c.what;
        EXPECT_EQ (s.snapshot (s.home), before) << c.what;
        // Not a folder was written to, not even to be put back.
        EXPECT_EQ (folderTimes (s.home), timesBefore) << c.what;
        EXPECT_EQ (s.temp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << c.what;

        // Refused before the targets' folders are made: a first installation leaves home empty.
        Sandbox fresh;
        // The same broken archive is installed again, this time where no target or parent folder
        // exists. The first half could not show a folder being created, because all of them were
        // already there.
        EXPECT_TRUE (refusedFor (installFixture (archive, vst3FolderOf (fresh)), c.step, c.rule)) << c.what;
        EXPECT_EQ (fresh.home.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << c.what;
        EXPECT_EQ (fresh.temp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << c.what;
    }
}

/** Where one rule is broken more than once, the first entry or listed path in order is the one
    named: the names are chosen to sort the other way round. */
TEST (Install, NamesTheFirstOfSeveralBreaksOfOneRule)
{
    const juce::String names[] = { "Documents/Instructions/EN/Zeta.txt", "Documents/Instructions/EN/Alpha.txt",
                                   "Documents/Instructions/EN/Yod.txt", "Documents/Instructions/EN/Beta.txt" };
    const auto element = [] (const juce::String& path, const juce::String& content)
    { return "{\"path\": \"" + path + "\", \"sha256\": \"" + ArchiveFixture::sha256 (content) + "\"}"; };

    const auto addAll = [&names] (ArchiveFixture& a)
    {
        for (const auto& name : names)
            a.add (name, name);
    };

    // clang-format off
    const BrokenPayload cases[] = {
        { "Zeta", [&] (ArchiveFixture& a) { a.add (names[0], "z"); a.add (names[1], "a"); a.add (names[0], "z"); a.add (names[1], "a"); a.writeManifest(); }, Step::archive, "two entries with one name" },
        { "Zeta", [&] (ArchiveFixture& a) { addAll (a); a.writeManifest(); a.setManifest (replaced (replaced (a.manifest(), element (names[2], names[2]), element (names[0], names[0])), element (names[3], names[3]), element (names[1], names[1]))); }, Step::manifest, "path listed twice" },
        { "Zeta2", [&] (ArchiveFixture& a) { addAll (a); a.writeManifest(); a.setManifest (replaced (replaced (a.manifest(), "Zeta.txt", "Zeta2.txt"), "Alpha.txt", "Alpha2.txt")); }, Step::manifest, "listed path is not an entry" },
        { "Yod", [&] (ArchiveFixture& a) { addAll (a); a.writeManifest(); a.setManifest (replaced (replaced (a.manifest(), ArchiveFixture::sha256 (names[2]), ArchiveFixture::sha256 ("x")), ArchiveFixture::sha256 (names[3]), ArchiveFixture::sha256 ("x"))); }, Step::manifest, "digest differs from the content" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        Sandbox s;
        auto archive = ArchiveFixture::valid();
        c.breakIt (archive);

        const auto result = installFixture (archive, vst3FolderOf (s));
        ASSERT_TRUE (refusedFor (result, c.step, c.rule)) << c.rule;
        EXPECT_EQ (result.getFailure().path, "Documents/Instructions/EN/" + juce::String (c.what) + ".txt") << c.rule;
    }
}

/** Breaks that one thread meets late (a large entry or file) before breaks it meets at once: on any
    number of processors, the one reported is the first in order, as when one thread does all. */
TEST (Install, NamesTheFirstBreakInOrderOnAnyNumberOfProcessors)
{
    const juce::String big = "Documents/Instructions/EN/Big.bin";
    const auto bigBytes = textBytes (8 << 20, 7);

    // clang-format off
    const BrokenPayload cases[] = {
        { "a later entry that inflates too far", [&] (ArchiveFixture& a) { a.addBytes ("Documents/Instructions/EN/Later.txt", textBytes (5000, 2), true); a.entry ("Documents/Instructions/EN/Later.txt").recordedSize = 4000; }, Step::extraction, "entry ends before its recorded size" },
        { "a later entry that cannot be extracted", [&] (ArchiveFixture& a) { a.add (big + "/Later.txt", "x"); }, Step::extraction, "entry ends before its recorded size" },
    };
    // clang-format on

    for (const int processors : ProcessorLimit::countsToTry())
    {
        const ProcessorLimit limit (processors);

        for (const auto& c : cases)
        {
            Sandbox s;
            auto archive = ArchiveFixture::valid();
            archive.addBytes (big, bigBytes, true);
            archive.entry (big).cutFromStream = 100;
            c.breakIt (archive);
            archive.writeManifest();

            const auto result = installFixture (archive, vst3FolderOf (s));
            ASSERT_TRUE (refusedFor (result, c.step, c.rule)) << c.what << ", " << processors << " processors";
            EXPECT_EQ (result.getFailure().path, big) << c.what << ", " << processors << " processors";
            EXPECT_EQ (s.temp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << c.what;
        }

        // Two installed files changed and one added before the check after placement: the large
        // file, first in order, is named, and every target is put back.
        struct ChangeInstalledFiles final : nativeInstaller::StepListener
        {
            void stepStarted (Step step, const juce::String&) override
            {
                if (step != Step::verify)
                    return;

                for (const auto& file : { support.getChildFile ("Instructions/EN/Big.bin"), support.getChildFile ("THIRD_PARTY_NOTICES.txt") })
                {
                    const int fd = open (file.getFullPathName().toRawUTF8(), O_WRONLY);
                    EXPECT_TRUE (fd >= 0 && pwrite (fd, "#", 1, 0) == 1) << file.getFullPathName();
                    close (fd);
                }

                // And after it in the same folder, an entry the manifest does not list.
                EXPECT_TRUE (support.getChildFile ("Instructions/EN/Unlisted.txt").replaceWithText ("x"));
            }

            juce::File support;
        } changer;

        Sandbox s;
        installEarlierVersion (s);
        const auto before = s.snapshot (s.home);
        changer.support = supportFolderOf (s);
        auto archive = ArchiveFixture::valid();
        archive.addBytes (big, bigBytes, true);
        archive.writeManifest();
        const auto data = archive.build();
        nativeInstaller::RunOptions options;
        options.listener = &changer;

        const auto result = nativeInstaller::installPayload (data.getData(), data.getSize(), vst3FolderOf (s), options);
        ASSERT_TRUE (refusedFor (result, Step::verify, "installed file differs from the manifest")) << processors << " processors";
        EXPECT_EQ (result.getFailure().path, changer.support.getChildFile ("Instructions/EN/Big.bin").getFullPathName()) << processors;
        EXPECT_EQ (s.snapshot (s.home), before) << processors;
    }
}

/** A large entry's last piece fails to be written (past the file size limit), and its stream then
    ends short: the write's failure is the one reported, as one thread meets it first, also where
    another thread writes while the inflater goes on. */
TEST (Install, AWriteThatFailsComesBeforeWhatTheInflaterMeetsAfterIt)
{
    const juce::String big = "Documents/Instructions/EN/Big.bin";
    auto archive = ArchiveFixture::valid();
    archive.addBytes (big, textBytes (8 << 20, 7), true);
    archive.entry (big).cutFromStream = 100;
    archive.writeManifest();
    const auto data = archive.build();

    for (const int processors : ProcessorLimit::countsToTry())
    {
        const ProcessorLimit limit (processors);
        Sandbox s;
        nativeInstaller::Result result;

        {
            // Past the limit a write fails with EFBIG, its signal ignored; the archive is built already.
            struct rlimit old;
            ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &old), 0);
            struct rlimit lower = old;
            lower.rlim_cur = 7 << 20;
            const auto oldHandler = signal (SIGXFSZ, SIG_IGN);
            ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &lower), 0);
            result = nativeInstaller::installPayload (data.getData(), data.getSize(), vst3FolderOf (s));
            setrlimit (RLIMIT_FSIZE, &old);
            signal (SIGXFSZ, oldHandler);
        }

        ASSERT_TRUE (result.failed()) << processors << " processors";
        EXPECT_EQ (result.getFailure().step, Step::extraction) << result.describe();
        EXPECT_EQ (result.getFailure().action.toStdString(), "write") << result.describe() << ", " << processors << " processors";
        EXPECT_EQ (result.getFailure().error, EFBIG) << result.describe();
        EXPECT_EQ (s.temp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

// The inclusive edge of the size limit: 200000000 bytes are accepted here, while the table above
// has 200000001 refused.
TEST (Install, RecordedSizeOfExactlyTheLimitPasses)
{
    Sandbox s;
    auto archive = ArchiveFixture::valid();
    archive.remove (noticesPath);
    // Filled with zeros and deflated, so the archive stays a small fraction of the 200 MB. The
    // content really has the recorded length, which means the entry must also survive extraction
    // and the digest check, not just the size rule.
    archive.addBytes (noticesPath, juce::MemoryBlock (200000000, true), true);
    archive.writeManifest();
    EXPECT_TRUE (installFixture (archive, vst3FolderOf (s)));
}

/** Deflated entries of every length that matters to 1 MiB pieces: empty, one byte, across several
    pieces, and exactly one piece. */
TEST (Install, DeflatedEntriesArriveByteForByte)
{
    Sandbox s;
    auto archive = ArchiveFixture::valid();
    const juce::String folder ("VST3/Torvel Quenix Lite.vst3/Contents/Resources/");
    // Against pieces of 1048576 bytes, the third size is 3145805: three full pieces and a rest of
    // 77. The last fills one piece exactly, where a loop that expects a short final piece would go
    // wrong.
    const size_t sizes[] = { 0, 1, 3 * (1 << 20) + 77, 1 << 20 };

    // The index serves as both file name and seed, which is how the loop below finds each file and
    // rebuilds its content.
    for (size_t i = 0; i < std::size (sizes); ++i)
        archive.addBytes (folder + juce::String ((int) i), textBytes (sizes[i], (int) i), true);

    // Sends the executable through inflation too, so the final check shows that the execute bit
    // does not depend on the entry being stored.
    archive.entry (fixturePaths::vst3Exe).deflated = true;
    archive.writeManifest();
    ASSERT_TRUE (installFixture (archive, vst3FolderOf (s)));

    const juce::File vst3 (vst3FolderOf (s));

    for (size_t i = 0; i < std::size (sizes); ++i)
    {
        juce::MemoryBlock installed;
        // Loading fails for a missing file, so the entry of length 0 must exist as an empty file
        // and cannot simply have been skipped.
        ASSERT_TRUE (vst3.getChildFile ("Torvel Quenix Lite.vst3/Contents/Resources/" + juce::String ((int) i)).loadFileAsData (installed));
        EXPECT_EQ (installed.toString(), textBytes (sizes[i], (int) i).toString()) << sizes[i] << " bytes";
    }

    EXPECT_TRUE (isExecutable (vst3.getChildFile ("Torvel Quenix Lite.vst3/Contents/MacOS/Torvel Quenix Lite")));
}

/** The target's kind and, for a link, where it points: what a tree snapshot through JUCE cannot see. */
juce::String lstatOf (const juce::File& f)
{
    struct stat info;

    // lstat describes a link itself, where stat would describe what it points to or fail on a
    // dangling one. Any failure is reported as absent.
    if (lstat (f.getFullPathName().toRawUTF8(), &info) != 0)
        return "absent";

    if (S_ISLNK (info.st_mode))
    {
        char buffer[256] = {};
        // readlink adds no terminator and returns -1 on failure, so the string is built from the
        // returned length, with a negative one raised to 0.
        const auto length = readlink (f.getFullPathName().toRawUTF8(), buffer, sizeof (buffer) - 1);
        return "link to " + juce::String (buffer, (size_t) juce::jmax ((ssize_t) 0, length));
    }

    // The permission bits are printed in decimal: 0755 is 7 * 64 + 5 * 8 + 5, so such a folder
    // reads "folder 493".
    return juce::String (S_ISDIR (info.st_mode) ? "folder " : S_ISREG (info.st_mode) ? "file "
                                                                                     : "other ")
           + juce::String ((int) (info.st_mode & 07777));
}

TEST (Install, ReplacesAnyKindOfEarlierTargetWithoutFollowingIt)
{
    // A link to a folder is an item like a file: it goes whole, and the folder it named keeps
    // everything in it (deletion that followed it would empty that folder).
    const std::pair<const char*, std::function<void (const juce::File& target, const juce::File& elsewhere)>> cases[] = {
        { "plain file", [] (const juce::File& target, const juce::File&)
          { ASSERT_TRUE (target.replaceWithText ("a plain file")); } },
        { "link to a folder", [] (const juce::File& target, const juce::File& elsewhere)
          { ASSERT_EQ (symlink (elsewhere.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()), 0); } },
    };

    for (const auto& [what, make] : cases)
    {
        SCOPED_TRACE (what);
        Sandbox s;
        const juce::File vst3 (vst3FolderOf (s));
        const auto elsewhere = s.home.getChildFile ("Projects/Mix");
        // The folder behind the link is given subfolders named like a bundle's, so files written
        // through the link would fit into it without an error and only the snapshot would tell.
        ASSERT_TRUE (elsewhere.getChildFile ("Contents/MacOS").createDirectory().wasOk());
        ASSERT_TRUE (elsewhere.getChildFile ("Contents/song.txt").replaceWithText ("the user's own work"));
        ASSERT_TRUE (vst3.createDirectory().wasOk());
        make (vst3.getChildFile ("Torvel Quenix Lite.vst3"), elsewhere);
        // Taken once the target has been made and before the install, so any difference comes from
        // the installer.
        const auto kept = s.snapshot (elsewhere);

        ASSERT_TRUE (installFixture (ArchiveFixture::valid(), vst3.getFullPathName()));
        // The leading word shows that a real folder now stands where the file or link was; a link
        // that survived would read "link to" and its destination.
        EXPECT_EQ (lstatOf (vst3.getChildFile ("Torvel Quenix Lite.vst3")), "folder 493");
        EXPECT_EQ (vst3.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        EXPECT_EQ (s.snapshot (elsewhere), kept);
    }
}

TEST (Install, AHomeInsideATargetIsRefusedBeforeAnythingIsTouched)
{
    // HOME is, or lies inside, the bundle that the VST3 folder would get: replacing it would move HOME away.
    for (const auto* homeInBundle : { "Torvel Quenix Lite.vst3/home", "Torvel Quenix Lite.vst3" })
    {
        SCOPED_TRACE (homeInBundle);
        Sandbox s;
        const auto outer = s.root.getChildFile ("outer");
        const auto home = outer.getChildFile (homeInBundle);
        ASSERT_TRUE (home.createDirectory().wasOk());
        const SavedVariable savedHome ("HOME");
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        const auto before = s.snapshot (outer);

        const auto result = installFixture (ArchiveFixture::valid(), outer.getFullPathName());
        EXPECT_TRUE (refusedFor (result, Step::check, "the home folder lies inside this target")) << result.describe();
        EXPECT_TRUE (result.failed() && result.getFailure().cause == nativeInstaller::FailureCause::cannotReplace);
        EXPECT_EQ (s.snapshot (outer), before);
    }
}

TEST (Install, AVst3FolderThatIsAFileFailsAndLeavesTheRestAlone)
{
    Sandbox s;
    installEarlierVersion (s);
    const auto plainFile = s.home.getChildFile ("plain");
    plainFile.replaceWithText ("not a folder");
    // The snapshot includes both the earlier version and the plain file, so neither may be altered
    // by the failed run.
    const auto before = s.snapshot (s.home);

    const auto result = installFixture (ArchiveFixture::valid(), plainFile.getFullPathName());
    ASSERT_TRUE (result.failed());
    EXPECT_EQ (result.getFailure().step, Step::lock) << result.describe();
    EXPECT_EQ (result.getFailure().path, plainFile.getFullPathName()) << result.describe();
    // The folder has to be opened as a directory to be locked, and the system refuses that for a
    // file with ENOTDIR. The failure comes before the other items are touched, although their
    // folders are fine.
    EXPECT_EQ (result.getFailure().error, ENOTDIR) << result.describe();
    EXPECT_EQ (s.snapshot (s.home), before);
    EXPECT_EQ (s.stagingFolders(), 0);
}

TEST (Install, HomeFolderAsVst3FolderAndTilde)
{
    Sandbox s;
    // The home folder may itself hold the bundle: only the bundle inside it is a target, so the
    // rest of home stays.
    ASSERT_TRUE (installFixture (ArchiveFixture::valid(), s.home.getFullPathName()));
    EXPECT_TRUE (s.home.getChildFile ("Torvel Quenix Lite.vst3/Contents/Info.plist").existsAsFile());

    // No shell is involved here, so the installer has to resolve the tilde against HOME itself.
    // The space in the name has to survive as well.
    ASSERT_TRUE (installFixture (ArchiveFixture::valid(), "~/My VST3"));
    EXPECT_TRUE (s.home.getChildFile ("My VST3/Torvel Quenix Lite.vst3/Contents/Info.plist").existsAsFile());

    // A VST3 folder that is a link to a folder elsewhere is used, not replaced.
    const auto elsewhere = s.home.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    ASSERT_EQ (symlink (elsewhere.getFullPathName().toRawUTF8(), s.home.getChildFile ("linked").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (installFixture (ArchiveFixture::valid(), "~/linked"));
    // Looked up by the real folder's path, not through the link, so the check fails if the link
    // was swapped for a new folder.
    EXPECT_TRUE (elsewhere.getChildFile ("Torvel Quenix Lite.vst3/Contents/Info.plist").existsAsFile());
}

TEST (Install, RelativeFolderIsRefusedBeforeAnyWork)
{
    Sandbox s;
    // An empty string counts as not absolute, just like a bare name; neither is resolved against
    // the working directory.
    for (const auto* folder : { "VST3", "" })
        EXPECT_TRUE (refusedFor (installFixture (ArchiveFixture::valid(), folder), Step::locations,
                                 "HOME, TMPDIR or the VST3 folder is not a usable absolute path"))
            << folder;

    EXPECT_EQ (s.temp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// A VST3 folder inside another target would have its bundle moved aside with that target's earlier
// copy, and could never pass the check after placement: refused before anything is touched, whether
// the folder text or a link on the way puts it there.
TEST (Install, ATargetInsideAnotherIsRefusedBeforeAnythingIsTouched)
{
    Sandbox s;
    installEarlierVersion (s);
    const auto instructions = supportFolderOf (s).getChildFile ("Instructions");
    const auto auBundle = s.home.getChildFile ("Library/Audio/Plug-Ins/Components/Torvel Quenix Lite.component");
    const auto linked = s.home.getChildFile ("linked");
    ASSERT_EQ (symlink (instructions.getFullPathName().toRawUTF8(), linked.getFullPathName().toRawUTF8()), 0);
    const auto before = s.snapshot (s.home);

    const std::pair<juce::File, juce::File> cases[] = {
        { instructions, instructions },
        { instructions.getChildFile ("EN/VST3"), instructions },
        { auBundle.getChildFile ("Contents"), auBundle },
        { linked.getChildFile ("VST3"), instructions },
    };

    for (const auto& [folder, outer] : cases)
    {
        const auto result = installFixture (ArchiveFixture::valid(), folder.getFullPathName());
        EXPECT_TRUE (refusedFor (result, Step::check, "this target lies inside the target " + outer.getFullPathName()))
            << result.describe();
        EXPECT_EQ (s.snapshot (s.home), before) << folder.getFullPathName();
        EXPECT_EQ (s.stagingFolders(), 0);
    }

    // The other way round: the Audio Unit folder a link into the place of the VST3 bundle.
    const auto vst3 = s.home.getChildFile ("V");
    const auto components = s.home.getChildFile ("Library/Audio/Plug-Ins/Components");
    ASSERT_TRUE (vst3.getChildFile ("Torvel Quenix Lite.vst3/Components").createDirectory().wasOk());
    ASSERT_TRUE (components.deleteRecursively());
    ASSERT_EQ (symlink (vst3.getChildFile ("Torvel Quenix Lite.vst3/Components").getFullPathName().toRawUTF8(),
                        components.getFullPathName().toRawUTF8()),
               0);
    const auto linkedBefore = s.snapshot (s.home);
    const auto result = installFixture (ArchiveFixture::valid(), vst3.getFullPathName());
    EXPECT_TRUE (refusedFor (result, Step::check, "this target lies inside the target " + vst3.getChildFile ("Torvel Quenix Lite.vst3").getFullPathName()))
        << result.describe();
    EXPECT_EQ (s.snapshot (s.home), linkedBefore);
}

TEST (Install, NamesMadeOnlyOfDotsAreInstalledAndCleanedUp)
{
    Sandbox s;
    auto archive = ArchiveFixture::valid();
    // Three or four dots make an ordinary name, unlike one or two, which mean the folder itself or
    // its parent. The path rule has to let these through, and the cleanup must not skip them as
    // special entries.
    archive.add ("Documents/Instructions/.../EN/Dots.txt", "dots\n");
    archive.add ("VST3/Torvel Quenix Lite.vst3/Contents/..../x", "more dots\n");
    archive.writeManifest();

    for (int round = 0; round < 2; ++round) // the second round replaces, and deletes, the first
    {
        ASSERT_TRUE (installFixture (archive, vst3FolderOf (s))) << round;
        EXPECT_EQ (supportFolderOf (s).getChildFile ("Instructions/.../EN/Dots.txt").loadFileAsString(), "dots\n");
        EXPECT_EQ (juce::File (vst3FolderOf (s)).getChildFile ("Torvel Quenix Lite.vst3/Contents/..../x").loadFileAsString(), "more dots\n");
        EXPECT_EQ (supportFolderOf (s).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
        EXPECT_EQ (juce::File (vst3FolderOf (s)).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        // Checked in both rounds: the second one also has to dispose of the replaced folders with
        // these names.
        EXPECT_EQ (s.temp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

TEST (Install, RefusesASocketOrFifoAtATargetWithoutTouchingAnything)
{
    const std::function<bool (const juce::File&)> makers[] = {
        [] (const juce::File& f)
        { return mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; },
        [] (const juce::File& f)
        {
            // Bound by its short name from inside its folder: socket paths are limited to ~100 bytes.
            const int fd = socket (AF_UNIX, SOCK_STREAM, 0);
            // Zeroed so that the name copied in is followed by zeros up to the end of the
            // structure, all of which is passed to bind.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            f.getFileName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
            // The working directory belongs to the whole process, so it is restored right after
            // bind and before anything can return.
            const auto previous = juce::File::getCurrentWorkingDirectory();
            f.getParentDirectory().setAsCurrentWorkingDirectory();
            const bool bound = bind (fd, (const sockaddr*) &address, sizeof (address)) == 0;
            previous.setAsCurrentWorkingDirectory();
            // Closing the descriptor does not remove the socket's file, which stays in place as
            // the target the installer will meet.
            close (fd);
            return bound;
        },
    };

    for (const auto& make : makers)
    {
        Sandbox s;
        installEarlierVersion (s);
        const auto notices = supportFolderOf (s).getChildFile ("THIRD_PARTY_NOTICES.txt");
        notices.deleteFile();
        ASSERT_TRUE (make (notices));
        const auto kind = lstatOf (notices);
        // Covers the VST3 folder, which does not hold the fifo or socket; that one is compared by
        // its lstat line instead.
        const auto vst3Before = s.snapshot (juce::File (vst3FolderOf (s)));

        const auto result = installFixture (ArchiveFixture::valid(), vst3FolderOf (s));
        // The bundle's own target is perfectly replaceable, yet it must stay as it was: the kinds
        // of all targets are checked before the first is moved.
        EXPECT_TRUE (refusedFor (result, Step::check, "neither a file, a folder nor a link")) << kind;
        // The payload is sound here, so the cause differs from that of the broken archives, and
        // the path names the one item in the way.
        EXPECT_TRUE (result.failed() && result.getFailure().path == notices.getFullPathName()
                     && result.getFailure().cause == nativeInstaller::FailureCause::cannotReplace)
            << result.describe();
        EXPECT_EQ (lstatOf (notices), kind);
        EXPECT_EQ (s.snapshot (juce::File (vst3FolderOf (s))), vst3Before) << kind;
        EXPECT_EQ (supportFolderOf (s).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2) << kind;
        EXPECT_EQ (s.stagingFolders(), 0) << kind;
    }
}
} // namespace
