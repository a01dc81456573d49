#include "Sandbox.h"
#include "installer/Recovery.h"
#include "installer/FileContents.h"
#include "installer/FolderLocks.h"
#include "installer/Folders.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// Both ids are 32 lowercase hex digits, the shape that run names end in. Where a test uses both,
// id2 plays the run that recovery must leave alone.
const juce::String id1 ("0123456789abcdef0123456789abcdef");
const juce::String id2 ("fedcba9876543210fedcba9876543210");
// Sandbox::stagingFolders spells out the same prefix, so the two have to change together.
const juce::String stagingPrefix ("SENVAR-Native-");

// Missing parent folders are made too, so writing Contents/Info.plist below a bundle also creates
// the bundle. A failed assertion here returns from this helper only; the calling test carries on.
void write (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (text));
}

/** Runs f on a thread with a stack of 256 KiB, less than the 512 KiB a macOS worker thread gets. */
void onSmallStack (std::function<void()> f)
{
    pthread_attr_t attributes;
    pthread_t thread;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, 256 * 1024);
    ASSERT_EQ (pthread_create (
                   &thread, &attributes, [] (void* function) -> void*
                   {
                                   (*static_cast<std::function<void()>*> (function))();
                                   return nullptr; },
                   &f),
               0);
    pthread_join (thread, nullptr);
    pthread_attr_destroy (&attributes);
}

/** Writes the text byte for byte, its line ends as they are. */
void writeExactly (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (text, false, false, "\n"));
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    // The listing does not descend, and it leaves out hidden entries, so a leftover whose name
    // starts with a dot has to be checked by its own path.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        names.add (entry.getFile().getFileName());

    // Directory order is arbitrary. Expected lists have to be in this same case-sensitive order.
    names.sort (false);
    return names;
}

/** How many of this process's descriptors are open on folder: a run waiting for a lock holds the
    folder open meanwhile. */
int descriptorsOn (const juce::File& folder)
{
    // Folders are matched by device and inode, so a descriptor opened through a symbolic link
    // counts as well.
    struct stat wanted, open;

    // A folder that does not exist yet counts as zero, which lets a caller keep polling.
    if (stat (folder.getFullPathName().toRawUTF8(), &wanted) != 0)
        return 0;

    int count = 0;

    // Unused descriptor numbers make fstat fail and are passed over.
    for (int descriptor = 0; descriptor < 1024; ++descriptor)
        if (fstat (descriptor, &open) == 0 && open.st_dev == wanted.st_dev && open.st_ino == wanted.st_ino)
            ++count;

    return count;
}

/** Polls condition until it holds or about ten seconds have gone; returns whether it held. */
template <typename Condition>
bool eventually (Condition condition)
{
    // 10000 rounds of at least 1 ms each give the ten seconds; a slow condition stretches them.
    for (int i = 0; i < 10000; ++i)
    {
        if (condition())
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    // One more look, since the condition may have come true during the last sleep.
    return condition();
}

/** Holds an exclusive lock on a folder the way a live run does. */
struct HeldLock
{
    // LOCK_NB makes a folder that is already locked fail the test at once instead of hanging it.
    // EXPECT is used because a constructor cannot hold gtest's ASSERT macros, which return from
    // the function.
    explicit HeldLock (const juce::File& folder)
        : descriptor (open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY))
    {
        EXPECT_EQ (flock (descriptor, LOCK_EX | LOCK_NB), 0);
    }

    ~HeldLock()
    {
        // The lock goes with the last descriptor of its open file description, so no explicit
        // unlock is needed.
        close (descriptor);
    }

    const int descriptor;
};

/** What is at a path now, as the journal records items. */
platformFiles::Identity identityOf (const juce::File& file)
{
    const int folder = platformFiles::openFolder (file.getParentDirectory().getFullPathName().toRawUTF8());
    const auto identity = platformFiles::identityAt (folder, file.getFileName().toRawUTF8());
    platformFiles::closeFile (folder);
    return identity;
}

// For kind ".new-" and id1, "X.vst3" gives "X.vst3.new-0123456789abcdef0123456789abcdef" in the
// same folder, so a rename between the two stays on one file system.
juce::File sibling (const juce::File& target, const char* kind, const juce::String& id)
{
    return target.getSiblingFile (target.getFileName() + kind + id);
}

// A bare rename either happens whole or fails, with no fallback to copying. A folder cannot be
// renamed onto one that has entries, so the destination has to be free first.
void move (const juce::File& from, const juce::File& to)
{
    ASSERT_EQ (rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()), 0);
}

// Three renames reach the end state of an exchange. The name "parked" must be free beforehand and
// is free again afterwards, so it does not show in later listings.
void exchange (const juce::File& a, const juce::File& b)
{
    const auto parked = a.getSiblingFile ("parked");
    move (a, parked);
    move (b, a);
    move (parked, b);
}

/** A dead run's state at one of its steps, made from an earlier item (or none) and a new one. */
struct DeadRun
{
    const char* name;
    bool earlierExisted;
    // Goes straight into the journal record; no commit is run.
    bool committed;
    std::function<void (const juce::File& target)> leave; // from a target with the earlier item and a .new- copy
    const char* expected;                                 // what the target holds after recovery, or null
};

TEST (Recovery, ADeadRunGoesBackUnlessItCommittedAndOnlyByItsJournal)
{
    const auto newOf = [] (const juce::File& t)
    { return sibling (t, ".new-", id1); };
    const auto oldOf = [] (const juce::File& t)
    { return sibling (t, ".old-", id1); };
    const DeadRun cases[] = {
        { "journal written, nothing else", true, false, [&] (const juce::File& t)
          { newOf (t).deleteRecursively(); },
          "earlier" },
        { "copy made beside the target", true, false, [] (const juce::File&) {}, "earlier" },
        { "exchanged, the earlier item still under .new-", true, false, [&] (const juce::File& t)
          { exchange (newOf (t), t); },
          "earlier" },
        { "swapped, the earlier item under .old-", true, false, [&] (const juce::File& t)
          { exchange (newOf (t), t); move (newOf (t), oldOf (t)); },
          "earlier" },
        { "between two renames, the target missing", true, false, [&] (const juce::File& t)
          { move (t, oldOf (t)); },
          "earlier" },
        { "placed on a first install", false, false, [&] (const juce::File& t)
          { move (newOf (t), t); },
          nullptr },
        { "committed, the earlier item under .old-", true, true, [&] (const juce::File& t)
          { exchange (newOf (t), t); move (newOf (t), oldOf (t)); },
          "new" },
        { "committed on a first install", false, true, [&] (const juce::File& t)
          { move (newOf (t), t); },
          "new" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Sandbox s;
        const auto folder = s.home.getChildFile ("Plug-Ins");
        const auto bundle = folder.getChildFile ("Torvel Quenix Lite.vst3");
        const auto notices = folder.getChildFile ("THIRD_PARTY_NOTICES.txt");
        ASSERT_TRUE (folder.createDirectory().wasOk());

        if (c.earlierExisted)
        {
            write (bundle.getChildFile ("Contents/Info.plist"), "earlier");
            write (notices, "earlier");
        }

        auto record = nativeInstaller::JournalRecord::plan (id1, { bundle, notices });
        record.committed = c.committed;
        write (newOf (bundle).getChildFile ("Contents/Info.plist"), "new");
        write (newOf (notices), "new");
        record.targets[0].copy = identityOf (newOf (bundle));
        record.targets[1].copy = identityOf (newOf (notices));
        ASSERT_TRUE (nativeInstaller::writeJournal (record));

        // The notices file is at the same step as the bundle.
        c.leave (bundle);
        c.leave (notices);

        EXPECT_TRUE (nativeInstaller::recoverInterruptedRuns ({ bundle, notices }, s.temp, stagingPrefix, {}));

        if (c.expected == nullptr)
        {
            EXPECT_EQ (namesIn (folder), juce::StringArray());
            continue;
        }

        EXPECT_EQ (namesIn (folder), juce::StringArray ("THIRD_PARTY_NOTICES.txt", "Torvel Quenix Lite.vst3"));
        EXPECT_EQ (bundle.getChildFile ("Contents/Info.plist").loadFileAsString(), c.expected);
        EXPECT_EQ (notices.loadFileAsString(), c.expected);
    }
}

// In a folder another user can write, any name of a dead run's may hold a folder of this user's renamed
// to it: only the very copy the journal recorded is deleted, wherever the kill left it. What came where
// the run placed its copy stays and stops the run, named; a journal of the earlier format, which recorded
// no copy, has none deleted at all.
TEST (Recovery, ACopyIsDeletedOnlyAsTheItemItsJournalRecorded)
{
    struct Case
    {
        const char* name;
        const char* copyAt;     // where the dead run's copy is: ".make-", ".new-" or "" (placed at the target)
        const char* ownAt;      // the name a folder of this user's was renamed to, or null
        bool recorded;          // the journal records the copy (else: the earlier format)
        const char* blocking;   // the entry recovery names as in the way, or null when it succeeds
        juce::StringArray left; // the names left in the folder after recovery
    };

    const Case cases[] = {
        { "copy under its making name", ".make-", nullptr, true, nullptr, {} },
        { "copy beside, a folder of this user's at its making name", ".new-", ".make-", true, nullptr, { "Torvel Quenix Lite.vst3.make-" + id1 } },
        { "copy moved away, a folder of this user's at its .new- name", nullptr, ".new-", true, nullptr, { "Torvel Quenix Lite.vst3.new-" + id1 } },
        // The copy goes aside under its making name instead, and the folder stays: nothing blocks.
        { "placed, a folder of this user's at its .new- name", "", ".new-", true, nullptr, { "Torvel Quenix Lite.vst3.new-" + id1 } },
        { "placed copy replaced by a folder of this user's", nullptr, "", true, "", { "Torvel Quenix Lite.journal-" + id1, "Torvel Quenix Lite.vst3" } },
        { "earlier format, copy beside", ".new-", nullptr, false, nullptr, { "Torvel Quenix Lite.vst3.new-" + id1 } },
        { "earlier format, copy placed", "", nullptr, false, nullptr, { "Torvel Quenix Lite.vst3.new-" + id1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Sandbox s;
        const auto folder = s.home.getChildFile ("Plug-Ins");
        const auto bundle = folder.getChildFile ("Torvel Quenix Lite.vst3");
        const auto at = [&] (const char* suffix)
        { return *suffix == 0 ? bundle : sibling (bundle, suffix, id1); };
        ASSERT_TRUE (folder.createDirectory().wasOk());
        auto record = nativeInstaller::JournalRecord::plan (id1, { bundle });
        const auto made = sibling (bundle, ".make-", id1);
        write (made.getChildFile ("Contents/Info.plist"), "new");
        record.targets[0].copy = identityOf (made);

        if (c.copyAt != nullptr)
            move (made, at (c.copyAt));
        else
            move (made, s.home.getChildFile ("moved away"));

        const auto own = s.home.getChildFile ("Other Synth.vst3");
        write (own.getChildFile ("Contents/preset.txt"), "the user's own work");

        if (c.ownAt != nullptr)
            move (own, at (c.ownAt));

        auto value = juce::JSON::parse (record.toText());

        if (! c.recorded)
            value["targets"][0].getDynamicObject()->removeProperty ("copy");

        const auto text = juce::JSON::toString (value, true) + "\n";
        writeExactly (folder.getChildFile (nativeInstaller::journalName (id1)), text);
        ASSERT_EQ (chmod (folder.getChildFile (nativeInstaller::journalName (id1)).getFullPathName().toRawUTF8(), 0600), 0);

        const auto result = nativeInstaller::recoverInterruptedRuns ({ bundle }, s.temp, stagingPrefix, {});

        if (c.blocking == nullptr)
        {
            EXPECT_TRUE (result) << result.describe();
        }
        else
        {
            EXPECT_TRUE (result.failed() && result.describe().contains ("in the way: " + at (c.blocking).getFullPathName()))
                << result.describe();
        }

        EXPECT_EQ (namesIn (folder).joinIntoString (","), c.left.joinIntoString (","));

        if (c.ownAt != nullptr)
        {
            EXPECT_EQ (at (c.ownAt).getChildFile ("Contents/preset.txt").loadFileAsString(), "the user's own work");
        }
    }
}

// A removal makes no copy: a dead one's journal records none, and nothing under its .new- name, nor
// an item of this user's that came to the target after the removal moved the earlier one aside, is
// deleted; the latter is in the way of putting the earlier item back.
TEST (Recovery, ADeadRemovalDeletesNothingButWhatItMovedAside)
{
    Sandbox s;
    const auto folder = s.home.getChildFile ("Plug-Ins");
    const auto bundle = folder.getChildFile ("Torvel Quenix Lite.vst3");
    const auto own = [&] (const juce::File& at)
    { write (at.getChildFile ("Contents/preset.txt"), "the user's own work"); };
    write (bundle.getChildFile ("Contents/Info.plist"), "earlier");

    ASSERT_TRUE (nativeInstaller::writeJournal (nativeInstaller::JournalRecord::plan (id1, { bundle })));
    move (bundle, sibling (bundle, ".old-", id1));
    own (sibling (bundle, ".new-", id1));
    EXPECT_TRUE (nativeInstaller::recoverInterruptedRuns ({ bundle }, s.temp, stagingPrefix, {}));
    EXPECT_EQ (namesIn (folder).joinIntoString (","), "Torvel Quenix Lite.vst3,Torvel Quenix Lite.vst3.new-" + id1);
    EXPECT_EQ (bundle.getChildFile ("Contents/Info.plist").loadFileAsString(), "earlier");
    EXPECT_EQ (sibling (bundle, ".new-", id1).getChildFile ("Contents/preset.txt").loadFileAsString(), "the user's own work");

    ASSERT_TRUE (nativeInstaller::writeJournal (nativeInstaller::JournalRecord::plan (id2, { bundle })));
    move (bundle, sibling (bundle, ".old-", id2));
    own (bundle);
    const auto result = nativeInstaller::recoverInterruptedRuns ({ bundle }, s.temp, stagingPrefix, {});
    EXPECT_TRUE (result.failed() && result.describe().contains ("in the way: " + bundle.getFullPathName())) << result.describe();
    EXPECT_EQ (bundle.getChildFile ("Contents/preset.txt").loadFileAsString(), "the user's own work");
    EXPECT_EQ (sibling (bundle, ".old-", id2).getChildFile ("Contents/Info.plist").loadFileAsString(), "earlier");
}

// A run dies between making its copies' roots and writing its journal: the empty roots go with the next
// run's recovery; anything with content under such a name, or beside a journal of its run, stays.
TEST (Recovery, EmptyRootsThatARunLeftWithoutAJournalGo)
{
    Sandbox s;
    const auto folder = s.home.getChildFile ("Plug-Ins");
    const auto bundle = folder.getChildFile ("Torvel Quenix Lite.vst3");
    const auto notices = folder.getChildFile ("THIRD_PARTY_NOTICES.txt");
    ASSERT_TRUE (sibling (bundle, ".make-", id1).createDirectory().wasOk());
    ASSERT_TRUE (sibling (notices, ".make-", id1).create().wasOk());
    write (sibling (bundle, ".make-", id2).getChildFile ("Contents/preset.txt"), "the user's own work");
    write (sibling (notices, ".make-", id2), "the user's own notes");
    const auto other = folder.getChildFile ("Other.vst3.make-" + id1);
    ASSERT_TRUE (other.createDirectory().wasOk());
    // A copy of another run's journal, not this user's run's to judge: its roots stay.
    const juce::String id3 ("00112233445566778899aabbccddeeff");
    writeExactly (folder.getChildFile (nativeInstaller::journalName (id3)), "{\"format\": \"a later one\"}\n");
    ASSERT_TRUE (sibling (bundle, ".make-", id3).createDirectory().wasOk());

    EXPECT_TRUE (nativeInstaller::recoverInterruptedRuns ({ bundle, notices }, s.temp, stagingPrefix, {}));
    EXPECT_EQ (namesIn (folder).joinIntoString (","),
               juce::StringArray ("Other.vst3.make-" + id1, "THIRD_PARTY_NOTICES.txt.make-" + id2, "Torvel Quenix Lite.journal-" + id3,
                                  "Torvel Quenix Lite.vst3.make-" + id3, "Torvel Quenix Lite.vst3.make-" + id2)
                   .joinIntoString (","));
}

// A dead run that also had a folder which a live run now holds cannot be finished without that run:
// this one stops, for the reason the person can act on (another installation), with nothing changed.
TEST (Recovery, ADeadRunSharingAFolderWithALiveRunStopsThisOne)
{
    Sandbox s;
    const auto bundle = juce::String ("Torvel Quenix Lite.vst3");
    const auto deadVst3 = s.home.getChildFile ("Other VST3");
    const auto theirs = s.home.getChildFile ("Components").getChildFile ("Torvel Quenix Lite.component");
    const juce::Array<juce::File> targets{ s.home.getChildFile ("VST3").getChildFile (bundle), theirs };
    const juce::Array<juce::File> deadTargets{ deadVst3.getChildFile (bundle), theirs };
    write (deadTargets[0].getChildFile ("Contents/Info.plist"), "earlier");
    write (theirs.getChildFile ("Contents/Info.plist"), "earlier");
    ASSERT_TRUE (targets[0].getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (nativeInstaller::writeJournal (nativeInstaller::JournalRecord::plan (id1, deadTargets)));
    write (sibling (deadTargets[0], ".new-", id1).getChildFile ("Contents/Info.plist"), "new");
    exchange (sibling (deadTargets[0], ".new-", id1), deadTargets[0]);
    const HeldLock live (deadVst3);
    const auto before = s.snapshot (s.home);

    const auto result = nativeInstaller::recoverInterruptedRuns (targets, s.temp, stagingPrefix, {});
    ASSERT_TRUE (result.failed());
    EXPECT_EQ (result.getFailure().cause, nativeInstaller::FailureCause::anotherInstallation) << result.describe();
    EXPECT_EQ (s.snapshot (s.home), before);
}

TEST (Recovery, DeletesAJournalCopyCutShortButNoWholeOneOfAnotherFormat)
{
    Sandbox s;
    const auto folder = s.home.getChildFile ("Plug-Ins");
    const auto bundle = folder.getChildFile ("Torvel Quenix Lite.vst3");
    write (bundle.getChildFile ("Contents/Info.plist"), "earlier");
    const auto whole = nativeInstaller::JournalRecord::plan (id1, { bundle }).toText();
    const auto copy = folder.getChildFile (nativeInstaller::journalName (id1));
    const auto temporary = folder.getChildFile (nativeInstaller::journalName (id1) + nativeInstaller::journalTempSuffix);
    const struct
    {
        const char* name;
        juce::File at;
        juce::String text;
        bool deleted;
    } cases[] = {
        { "empty, killed before its first write", copy, {}, true },
        { "cut short before its run's identifier", copy, whole.substring (0, 5), true },
        { "cut short", copy, whole.substring (0, whole.length() / 2), true },
        { "cut just before its last line ends", copy, whole.dropLastCharacters (1), true },
        { "a later format's whole record", copy, whole.replace ("journal 1", "journal 2"), false },
        // Another writer of the folder can give any file of the user's these names: only the run's own go.
        { "the user's notes under the name", copy, "notes I keep\n", false },
        { "the user's notes opening as a record", copy, whole.substring (0, 5) + "x", false },
        { "another run's record cut short", copy, whole.replace (id1, id2).substring (0, whole.length() / 2), false },
        { "the commit's copy, whole", temporary, whole.replace ("false", "true"), true },
        { "the user's notes under the commit's name", temporary, "notes I keep\n", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.at.replaceWithText (c.text, false, false, "\n"));

        EXPECT_TRUE (nativeInstaller::recoverInterruptedRuns ({ bundle }, s.temp, stagingPrefix, {}));

        EXPECT_EQ (c.at.existsAsFile(), ! c.deleted);
        EXPECT_EQ (bundle.getChildFile ("Contents/Info.plist").loadFileAsString(), "earlier");
        c.at.deleteFile();
    }
}

TEST (Recovery, TakesOnlyAJournalCopyThatNoOneElseCouldHaveWritten)
{
    Sandbox s;
    const auto vst3 = s.home.getChildFile ("VST3");
    const auto docs = s.home.getChildFile ("Docs");
    const juce::Array<juce::File> targets{ vst3.getChildFile ("Torvel Quenix Lite.vst3"), docs.getChildFile ("Instructions"),
                                           docs.getChildFile ("THIRD_PARTY_NOTICES.txt") };
    const auto copy = vst3.getChildFile (nativeInstaller::journalName (id1));
    const auto text = [&] (const juce::Array<juce::File>& named)
    { return nativeInstaller::JournalRecord::plan (id1, named).toText(); };
    const auto elsewhere = s.home.getChildFile ("Other/Torvel Quenix Lite.vst3");
    const auto ssh = s.home.getChildFile (".ssh");
    // Deep enough to overflow a worker thread's stack in a recursive parser, small enough to pass the size bound.
    const auto deep = juce::String::repeatedString ("{\"a\":", 10000) + "1" + juce::String::repeatedString ("}", 10000) + "\n";
    ASSERT_TRUE (vst3.createDirectory().wasOk() && docs.createDirectory().wasOk());

    const struct
    {
        const char* name;
        juce::String text;
        std::function<void()> alter;
        bool taken;
    } cases[] = {
        { "as a run writes it", text (targets), [] {}, true },
        { "the same, its VST3 folder another", text ({ elsewhere, targets[1], targets[2] }), [] {}, false },
        { "the same, in a folder both runs share", {}, [&]
          { writeExactly (docs.getChildFile (copy.getFileName()), text ({ elsewhere, targets[1], targets[2] })); },
          true },
        { "writable by its group", text (targets), [&]
          { chmod (copy.getFullPathName().toRawUTF8(), 0660); },
          false },
        { "writable by others", text (targets), [&]
          { chmod (copy.getFullPathName().toRawUTF8(), 0602); },
          false },
        { "linked more often than the run's copies", text (targets), [&]
          {
              for (auto* name : { "a", "b" })
                  link (copy.getFullPathName().toRawUTF8(), docs.getChildFile (name).getFullPathName().toRawUTF8());
          },
          false },
        { "a link to a whole copy", {}, [&]
          {
              writeExactly (s.home.getChildFile ("real"), text (targets));
              s.home.getChildFile ("real").createSymbolicLink (copy, true);
          },
          false },
        { "nested 10,000 deep", deep, [] {}, false },
        { "no targets", text ({}), [] {}, false },
        { "a target outside the run's", text ({ targets[0], docs.getChildFile ("Other Synth.vst3"), targets[2] }), [] {}, false },
        { "a folder of the victim's as a target", text ({ targets[0], ssh, targets[2] }), [] {}, false },
        { "the targets in another order", text ({ targets[0], targets[2], targets[1] }), [] {}, false },
        { "fewer targets", text ({ targets[0], targets[1] }), [] {}, false },
        { "another run's record", text (targets).replace (id1, id2), [] {}, false },
        { "larger than any record", text (targets).replace ("\n", juce::String::repeatedString (" ", 70000) + "\n"), [] {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        copy.deleteFile();
        s.home.getChildFile ("real").deleteFile();

        for (auto* name : { "a", "b" })
            docs.getChildFile (name).deleteFile();

        docs.getChildFile (copy.getFileName()).deleteFile();

        if (c.text.isNotEmpty())
            writeExactly (copy, c.text);

        c.alter();
        bool torn = true, taken = false;
        const auto where = copy.existsAsFile() || copy.isSymbolicLink() ? vst3 : docs;

        // As on the wizard's worker thread: a parser given the deep copy would overflow this stack.
        onSmallStack ([&]
                      { taken = nativeInstaller::readJournal (where, id1, targets, &torn).has_value(); });
        EXPECT_EQ (taken, c.taken);
        EXPECT_FALSE (torn);
    }

    // A FIFO at the name, as another user may leave it where the folder is shared, does not block.
    copy.deleteFile();
    ASSERT_EQ (mkfifo (copy.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (nativeInstaller::readJournal (vst3, id1, targets).has_value());
}

TEST (Recovery, ADeadRunWhoseFolderALiveRunHoldsOrThatCannotBeReadStopsTheRun)
{
    Sandbox s;
    const auto ownVst3 = s.home.getChildFile ("VST3");
    const auto deadVst3 = s.home.getChildFile ("Other VST3");
    const auto docs = s.home.getChildFile ("Docs");
    const auto bundle = juce::String ("Torvel Quenix Lite.vst3");
    const juce::Array<juce::File> targets{ ownVst3.getChildFile (bundle), docs.getChildFile ("THIRD_PARTY_NOTICES.txt") };
    const juce::Array<juce::File> deadTargets{ deadVst3.getChildFile (bundle), targets[1] };

    for (const auto& folder : { ownVst3, deadVst3, docs })
        ASSERT_TRUE (folder.createDirectory().wasOk());

    // A run that died after placing its items where there were none, its journal in both folders.
    auto record = nativeInstaller::JournalRecord::plan (id1, deadTargets);
    write (deadTargets[0].getChildFile ("Contents/Info.plist"), "placed");
    write (deadTargets[1], "placed");
    record.targets[0].copy = identityOf (deadTargets[0]);
    record.targets[1].copy = identityOf (deadTargets[1]);
    ASSERT_TRUE (nativeInstaller::writeJournal (record));
    const auto before = namesIn (deadVst3);

    {
        // A live run in that folder could be the dead run's successor: nothing of it is touched.
        const HeldLock liveRun (deadVst3);
        EXPECT_FALSE (nativeInstaller::recoverInterruptedRuns (targets, s.temp, stagingPrefix, {}));
        EXPECT_EQ (namesIn (deadVst3), before);
        EXPECT_TRUE (deadTargets[1].existsAsFile());
    }

    // Nor when the dead run's own folder is there but cannot be opened to be locked.
    const auto moved = s.home.getChildFile ("moved");
    move (deadVst3, moved);
    write (deadVst3, "not a folder");
    EXPECT_FALSE (nativeInstaller::recoverInterruptedRuns (targets, s.temp, stagingPrefix, {}));
    EXPECT_TRUE (deadTargets[1].existsAsFile());
    ASSERT_TRUE (deadVst3.deleteFile());
    move (moved, deadVst3);

    // A target folder whose names cannot be read may hold a journal: the run must not go on.
    const juce::Array<juce::File> unreadable{ s.home.getChildFile ("a file/" + bundle), targets[1] };
    write (s.home.getChildFile ("a file"), "not a folder");
    EXPECT_FALSE (nativeInstaller::recoverInterruptedRuns (unreadable, s.temp, stagingPrefix, {}));

    EXPECT_TRUE (nativeInstaller::recoverInterruptedRuns (targets, s.temp, stagingPrefix, {}));
    EXPECT_FALSE (deadTargets[0].exists());
    EXPECT_FALSE (deadTargets[1].exists());
    EXPECT_EQ (namesIn (deadVst3), juce::StringArray());
}

TEST (Recovery, LeavesNamesThatNoJournalOfThisUserGives)
{
    Sandbox s;
    const auto folder = s.home.getChildFile ("Plug-Ins");
    const auto bundle = folder.getChildFile ("Torvel Quenix Lite.vst3");
    juce::StringArray lookalikes ("Torvel Quenix Lite.vst3.old-" + id1.dropLastCharacters (1),
                                  "Torvel Quenix Lite.vst3.old-" + id1 + "0",
                                  "Torvel Quenix Lite.vst3.old-" + id1.toUpperCase(),
                                  "Torvel Quenix Lite.vst3.old-abcdefghijklmnopqrstuvwxyzabcdef",
                                  "Torvel Quenix Lite.vst3.bak-" + id1,
                                  "Other.vst3.new-" + id1,
                                  "Torvel Quenix Lite.new-" + id1,
                                  // Run-like, but no journal names the run.
                                  "Torvel Quenix Lite.vst3.old-" + id2,
                                  "Torvel Quenix Lite.vst3.new-" + id2);

    for (const auto& name : lookalikes)
        write (folder.getChildFile (name).getChildFile ("file"), name);

    // A dead run's commit record that never took its place goes; a folder given its name stays.
    const auto deadCommit = folder.getChildFile (nativeInstaller::journalName (id1) + nativeInstaller::journalTempSuffix);
    const auto folderAsCommit = nativeInstaller::journalName (id2) + nativeInstaller::journalTempSuffix;
    write (deadCommit, nativeInstaller::JournalRecord::plan (id1, { bundle }).toText());
    write (folder.getChildFile (folderAsCommit).getChildFile ("file"), "this user's");
    lookalikes.add (folderAsCommit);

    EXPECT_TRUE (nativeInstaller::recoverInterruptedRuns ({ bundle }, s.temp, stagingPrefix, {}));
    EXPECT_FALSE (deadCommit.exists());

    // Not even a missing target takes one of them for its earlier item.
    auto expected = lookalikes;
    expected.sort (false);
    EXPECT_EQ (namesIn (folder), expected);
    EXPECT_FALSE (bundle.exists());
}

TEST (Recovery, RemovesOnlyStagingFoldersThatNoLiveRunOfThisUserHolds)
{
    Sandbox s;
    auto staging = [&s] (const juce::String& id)
    { return s.temp.getChildFile (stagingPrefix + id); };
    const auto live = staging (id2);
    const auto own = staging ("00000000000000000000000000000000");
    const auto link = staging ("11111111111111111111111111111111");
    const auto file = staging ("22222222222222222222222222222222");
    const auto shortName = staging ("1234");
    const auto notHex = staging ("ghijklmnopqrstuvwxyzghijklmnopqr");
    const auto linked = s.root.getChildFile ("elsewhere");

    for (const auto& folder : { live, own, shortName, notHex, linked })
        write (folder.getChildFile ("VST3/entry"), "extracted");

    // A dead run's as the installer makes it: marked, mode 0700; and this user's folders given a
    // staging name by another writer of the folder, which lack the mark.
    juce::File dead;
    {
        const nativeInstaller::LiveFolder run (s.temp, stagingPrefix);
        dead = run.getFile();
        write (dead.getChildFile ("VST3/entry"), "extracted");
    }
    const auto renamed = staging ("44444444444444444444444444444444");
    const auto renamedOpen = staging ("55555555555555555555555555555555");
    write (renamed.getChildFile ("work"), "this user's own folder, not staging");
    write (renamedOpen.getChildFile (nativeInstaller::liveFolderMark), "");
    ASSERT_EQ (chmod (renamed.getFullPathName().toRawUTF8(), 0700), 0);
    ASSERT_EQ (chmod (renamedOpen.getFullPathName().toRawUTF8(), 0755), 0);

    write (file, "a file, not a folder");
    ASSERT_TRUE (linked.createSymbolicLink (link, true));

    const bool root = geteuid() == 0;
    const auto otherUsers = staging ("33333333333333333333333333333333");

    if (root)
    {
        write (otherUsers.getChildFile ("entry"), "another user's run");
        ASSERT_EQ (chown (otherUsers.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    }

    const HeldLock liveRun (live);
    EXPECT_TRUE (nativeInstaller::recoverInterruptedRuns ({}, s.temp, stagingPrefix, own));

    EXPECT_FALSE (dead.exists());
    EXPECT_TRUE (renamed.getChildFile ("work").existsAsFile());
    EXPECT_TRUE (renamedOpen.isDirectory());
    EXPECT_TRUE (live.getChildFile ("VST3/entry").existsAsFile());
    EXPECT_TRUE (own.getChildFile ("VST3/entry").existsAsFile());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (linked.getChildFile ("VST3/entry").existsAsFile());
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (shortName.getChildFile ("VST3/entry").existsAsFile());
    EXPECT_TRUE (notHex.getChildFile ("VST3/entry").existsAsFile());

    if (root)
    {
        EXPECT_TRUE (otherUsers.getChildFile ("entry").existsAsFile());
    }
}

// Follows one staging folder through its run's life: present and locked while the LiveFolder
// exists, gone after it and one more recovery.
TEST (Recovery, AStagingFolderIsLockedForAsLongAsItsRunLives)
{
    Sandbox s;
    juce::File made;

    {
        // Private whatever the umask lets through: extracted files are not for other users to read.
        const auto umaskWas = umask (0);
        const nativeInstaller::LiveFolder staging (s.temp, stagingPrefix);
        // The umask belongs to the whole process, so it is put back before any assertion can leave
        // the test early.
        umask (umaskWas);
        made = staging.getFile();
        ASSERT_TRUE (made.isDirectory());
        EXPECT_EQ (modeOf (made), 0700);
        EXPECT_TRUE (nativeInstaller::isRunName (made.getFileName(), stagingPrefix));

        // Another run's recovery finds it and must leave it alone.
        EXPECT_TRUE (nativeInstaller::recoverInterruptedRuns ({}, s.temp, stagingPrefix, {}));
        EXPECT_TRUE (made.isDirectory());
    }

    // The folder may go with the LiveFolder or in this recovery; the test asks only that it is
    // gone afterwards.
    EXPECT_TRUE (nativeInstaller::recoverInterruptedRuns ({}, s.temp, stagingPrefix, {}));
    EXPECT_FALSE (made.exists());
}

// Two runs that name the same folders in opposite order must not block each other for good, and
// the waiting one must end up with a lock on folders that still exist.
TEST (TargetLock, ASecondRunWaitsForTheFirstWhateverOrderItNamesTheFolders)
{
    Sandbox s;
    const auto a = s.home.getChildFile ("a");
    const auto b = s.home.getChildFile ("missing/b");
    const auto alias = s.home.getChildFile ("alias-of-a");
    ASSERT_TRUE (a.createDirectory().wasOk());

    // The first run makes b and, as it ends with b still empty, removes it again: the second,
    // which opened b meanwhile, must then lock a freshly made b rather than the one that went.
    auto first = std::make_unique<nativeInstaller::TargetLock> (juce::Array<juce::File>{ a, b });
    ASSERT_TRUE (first->isHeld());
    EXPECT_TRUE (b.isDirectory());
    ASSERT_TRUE (a.createSymbolicLink (alias, true));

    // The same folder twice, once through a link, must not make the second run wait for itself.
    std::atomic<bool> secondHeld{ false }, release{ false };
    // From here until the join only EXPECT is used: an early return would destroy a joinable
    // std::thread, which ends the whole program.
    std::thread second ([&]
                        {
                            const nativeInstaller::TargetLock lock ({ alias, b, a });
                            secondHeld = lock.isHeld();

                            // Keeps the lock held until the main thread has tried it from outside.
                            while (! release)
                                std::this_thread::sleep_for (std::chrono::milliseconds (1)); });

    // The first run holds a and b open; the second has reached its wait once it holds one of them too.
    EXPECT_TRUE (eventually ([&]
                             { return descriptorsOn (a) + descriptorsOn (b) >= 3; }));
    EXPECT_FALSE (secondHeld);

    // Releases the first run's locks, which lets the second go on.
    first.reset();

    EXPECT_TRUE (eventually ([&]
                             { return secondHeld.load(); }));

    // What the second run holds is the b that a third run would lock now, not the one that went.
    const int third = open (b.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    EXPECT_GE (third, 0);
    // LOCK_NB returns an error at once when the folder is locked, so a nonzero result shows the
    // second run's hold. A bad descriptor would fail as well, hence the check before it.
    EXPECT_NE (flock (third, LOCK_EX | LOCK_NB), 0);
    close (third);
    // Must come before the join, because the thread loops until it sees this.
    release = true;

    // If the second run never got its locks, a join could wait forever.
    if (secondHeld)
        second.join();
    else
        second.detach();
}

// The first folder can be made, but the second cannot, because "file" is not a folder. The failed
// lock must take back "new" as well as "new/VST3".
TEST (TargetLock, AFolderThatCannotBeMadeIsAFailureThatLeavesNoFolderBehind)
{
    Sandbox s;
    write (s.home.getChildFile ("file"), "in the way");

    {
        const nativeInstaller::TargetLock lock (juce::Array<juce::File>{ s.home.getChildFile ("new/VST3"), s.home.getChildFile ("file/VST3") });
        EXPECT_FALSE (lock.isHeld());
    }

    // Checked after the lock has been destroyed, so cleanup on failure or in the destructor both
    // satisfy it.
    EXPECT_EQ (namesIn (s.home), juce::StringArray ("file"));
}
} // namespace
