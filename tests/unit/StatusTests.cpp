#include "ArchiveFixture.h"
#include "Sandbox.h"
#include "installer/FolderLocks.h"
#include "installer/InstallStatus.h"

#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace
{
using nativeInstaller::ItemState;

struct Query
{
    Sandbox sandbox;
    juce::MemoryBlock payload = ArchiveFixture::valid().build();
    juce::String vst3 = sandbox.home.getChildFile ("Library/Audio/Plug-Ins/VST3").getFullPathName();

    void install (const juce::MemoryBlock& data)
    {
        ASSERT_FALSE (nativeInstaller::installPayload (data.getData(), data.getSize(), vst3).failed());
    }

    nativeInstaller::InstallStatus status (int waitSeconds = 60) const
    {
        nativeInstaller::RunOptions options;
        options.waitMilliseconds = waitSeconds * 1000;
        return nativeInstaller::installedStatus (payload.getData(), payload.getSize(), vst3, options);
    }

    juce::File installed (const juce::String& path) const
    {
        return sandbox.home.getChildFile (path);
    }
};

const juce::String vst3Bundle = "Library/Audio/Plug-Ins/VST3/Torvel Quenix Lite.vst3";
const juce::String instructions = "Library/Application Support/SENVAR/TORVEL QUENIX Lite/Instructions";

/** Item states by name, e.g. "vst3 intact, au changed (...)". */
juce::String describe (const nativeInstaller::InstallStatus& s)
{
    juce::StringArray parts;

    for (const auto& item : s.items)
        parts.add (item.name + " " + (item.state == ItemState::intact ? "intact" : item.state == ItemState::missing ? "missing"
                                                                                                                    : "changed")
                   + (item.difference.isNotEmpty() ? " (" + item.difference + ")" : juce::String()));

    return parts.joinIntoString (", ");
}
} // namespace

// The verdict for each state a deployment tool meets: nothing, this version intact, and each way
// an item can differ from it. What changed is named with its path inside the item.
TEST (Status, TellsIntactFromMissingFromChanged)
{
    struct Case
    {
        const char* what;
        std::function<void (Query&)> change;
        int status;
        const char* expected;
    };

    const Case cases[] = {
        { "nothing installed", nullptr, 1,
          "vst3 missing, au missing, instructions missing, notices missing" },
        { "installed", [] (Query& q)
          { q.install (q.payload); },
          0,
          "vst3 intact, au intact, instructions intact, notices intact" },
        { "one byte of a document changed", [] (Query& q)
          {
              q.install (q.payload);
              q.installed (instructions + "/EN/Licence.txt").replaceWithText ("Licence\n");
          },
          4, "vst3 intact, au intact, instructions changed (content differs: EN/Licence.txt), notices intact" },
        { "a file removed", [] (Query& q)
          {
              q.install (q.payload);
              q.installed (instructions + "/PL/Licence.txt").deleteFile();
          },
          4, "vst3 intact, au intact, instructions changed (missing: PL/Licence.txt), notices intact" },
        { "a file added", [] (Query& q)
          {
              q.install (q.payload);
              q.installed (vst3Bundle + "/Contents/Extra.txt").replaceWithText ("x");
          },
          4, "vst3 changed (not in this installer: Contents/Extra.txt), au intact, instructions intact, notices intact" },
        { "a folder added", [] (Query& q)
          {
              q.install (q.payload);
              q.installed (vst3Bundle + "/Contents/Resources").createDirectory();
          },
          4, "vst3 changed (not in this installer: Contents/Resources/), au intact, instructions intact, notices intact" },
        { "an executable without its execute bits", [] (Query& q)
          {
              q.install (q.payload);
              q.installed (vst3Bundle + "/Contents/MacOS/Torvel Quenix Lite").setExecutePermission (false);
          },
          4, "vst3 changed (not executable: Contents/MacOS/Torvel Quenix Lite), au intact, instructions intact, notices intact" },
        { "a link where a file was", [] (Query& q)
          {
              q.install (q.payload);
              const auto file = q.installed (instructions + "/EN/Licence.txt");
              file.deleteFile();
              ASSERT_EQ (symlink ("../PL/Licence.txt", file.getFullPathName().toRawUTF8()), 0);
          },
          4, "vst3 intact, au intact, instructions changed (a link or special file: EN/Licence.txt), notices intact" },
        { "a file where the notices folder's file was replaced by a folder", [] (Query& q)
          {
              q.install (q.payload);
              const auto notices = q.installed ("Library/Application Support/SENVAR/TORVEL QUENIX Lite/THIRD_PARTY_NOTICES.txt");
              notices.deleteFile();
              notices.createDirectory();
          },
          4, "vst3 intact, au intact, instructions intact, notices changed (not a file)" },
        { "only the Audio Unit there", [] (Query& q)
          {
              q.install (q.payload);
              Sandbox::removeAll (q.installed (vst3Bundle));
              Sandbox::removeAll (q.installed ("Library/Application Support"));
          },
          4, "vst3 missing, au intact, instructions missing, notices missing" },
        { "another version installed", [] (Query& q)
          {
              auto other = ArchiveFixture::valid();
              other.entry (fixturePaths::vst3Exe).data.append ("# 1.0.11\n", 9);
              other.entry ("Documents/THIRD_PARTY_NOTICES.txt").data.append ("more\n", 5);
              other.writeManifest();
              q.install (other.build());
          },
          4, "vst3 changed (content differs: Contents/MacOS/Torvel Quenix Lite), au intact, instructions intact, "
             "notices changed (content differs: THIRD_PARTY_NOTICES.txt)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Query q;

        if (c.change != nullptr)
            c.change (q);

        const auto before = q.sandbox.snapshot (q.sandbox.root);
        const auto status = q.status();
        EXPECT_FALSE (status.result.failed()) << status.result.getFailure().describe();
        EXPECT_EQ (describe (status), juce::String (c.expected));
        EXPECT_EQ (status.exitStatus(), c.status);
        // A query changes nothing, and makes no folder where there was none.
        EXPECT_EQ (q.sandbox.snapshot (q.sandbox.root), before);
    }
}

// Another user's item where this user's goes is not this user's install, whatever it holds.
TEST (Status, AnItemOfAnotherUserIsChanged)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give an item to another user";

    Query q;
    q.install (q.payload);
    const auto bundle = q.installed (vst3Bundle);
    ASSERT_EQ (lchown (bundle.getFullPathName().toRawUTF8(), 4242, 4242), 0);
    EXPECT_EQ (describe (q.status()), "vst3 changed (another user's), au intact, instructions intact, notices intact");
}

// A query waits for a run that holds a target folder, as an install does, within the same bound.
TEST (Status, WaitsForARunningInstallWithinTheBound)
{
    Query q;
    q.install (q.payload);
    const juce::Array<juce::File> vst3Folder{ juce::File (q.vst3) };
    const nativeInstaller::TargetLock other (vst3Folder);
    ASSERT_TRUE (other.isHeld());

    const auto status = q.status (0);
    ASSERT_TRUE (status.result.failed());
    EXPECT_EQ (status.result.getFailure().cause, nativeInstaller::FailureCause::anotherInstallation);
    EXPECT_EQ (status.exitStatus(), 3);
    EXPECT_TRUE (status.items.empty());
}

// The one line a deployment tool reads: the version carried, the verdict, and each item.
TEST (Status, AnswersInOneLineOfJson)
{
    Query q;
    q.install (q.payload);
    q.installed (instructions + "/EN/Licence.txt").deleteFile();

    const auto text = q.status().toJson();
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    const auto answer = juce::JSON::parse (text);
    EXPECT_EQ (answer["version"].toString(), juce::String (INSTALLER_VERSION));
    EXPECT_EQ ((int) answer["status"], 4);
    const auto* items = answer["items"].getArray();
    ASSERT_NE (items, nullptr);
    ASSERT_EQ (items->size(), 4);

    const char* names[] = { "vst3", "au", "instructions", "notices" };
    const juce::String paths[] = { vst3Bundle, "Library/Audio/Plug-Ins/Components/Torvel Quenix Lite.component", instructions,
                                   "Library/Application Support/SENVAR/TORVEL QUENIX Lite/THIRD_PARTY_NOTICES.txt" };

    for (int i = 0; i < 4; ++i)
    {
        const auto& item = (*items)[i];
        EXPECT_EQ (item["item"].toString(), juce::String (names[i]));
        EXPECT_EQ (item["path"].toString(), q.installed (paths[i]).getFullPathName());
        EXPECT_EQ (item["state"].toString(), juce::String (i == 2 ? "changed" : "intact"));
        EXPECT_EQ (item.hasProperty ("difference"), i == 2);
    }

    EXPECT_EQ ((*items)[2]["difference"].toString(), juce::String ("missing: EN/Licence.txt"));
    EXPECT_FALSE (answer.hasProperty ("error"));
}
