#include "Sandbox.h"
#include "installer/PlatformFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
const char* pathOf (const juce::File& f)
{
    return f.getFullPathName().toRawUTF8();
}

juce::String listing (const juce::File& folder)
{
    juce::StringArray found;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        found.add (entry.getFile().getRelativePathFrom (folder));

    found.sort (false);
    return found.joinIntoString (",");
}

// A copy beside a target takes the manifest's files and nothing else the staged item holds (an
// unlisted file, a FIFO), gives the plug-in its execute bits, and names the copy it made; a name
// already taken, or a FIFO among the listed files, fails without waiting.
TEST (PlatformFiles, CopiesExactlyTheListedFilesIntoANewItem)
{
    Sandbox s;
    const auto item = s.temp.getChildFile ("staged/item");
    ASSERT_TRUE (item.getChildFile ("Contents/MacOS").createDirectory());
    ASSERT_TRUE (item.getChildFile ("Contents/Info.plist").replaceWithText ("plist\n"));
    ASSERT_TRUE (item.getChildFile ("Contents/MacOS/plug").replaceWithText ("program\n"));
    ASSERT_TRUE (item.getChildFile ("Contents/unlisted.txt").replaceWithText ("stays behind\n"));
    ASSERT_EQ (mkfifo (pathOf (item.getChildFile ("Contents/MacOS/fifo")), 0600), 0);

    const int from = platformFiles::openFolder (pathOf (s.temp));
    const int to = platformFiles::openFolder (pathOf (s.home));
    ASSERT_GE (from, 0);
    ASSERT_GE (to, 0);
    const std::vector<platformFiles::CopiedFile> listed{ { "Contents/MacOS/plug", true }, { "Contents/Info.plist", false } };
    const auto copy = s.home.getChildFile ("copy");
    platformFiles::Identity made;

    {
        platformFiles::FlushBatch batch;
        ASSERT_TRUE (platformFiles::copyListed (from, "staged/item", to, "copy", true, listed, batch, made, pathOf (copy)));
        EXPECT_TRUE (batch.flushAll());
    }

    EXPECT_EQ (listing (copy), juce::String ("Contents,Contents/Info.plist,Contents/MacOS,Contents/MacOS/plug"));
    EXPECT_EQ (copy.getChildFile ("Contents/MacOS/plug").loadFileAsString(), item.getChildFile ("Contents/MacOS/plug").loadFileAsString());
    EXPECT_TRUE (isExecutable (copy.getChildFile ("Contents/MacOS/plug")));
    EXPECT_FALSE (isExecutable (copy.getChildFile ("Contents/Info.plist")));
    struct stat info;
    ASSERT_EQ (lstat (pathOf (copy), &info), 0);
    EXPECT_TRUE (made.kind == platformFiles::Kind::folder && made.inode == info.st_ino && made.device == info.st_dev);

    platformFiles::FlushBatch batch;
    platformFiles::Identity again;
    errno = 0;
    EXPECT_FALSE (platformFiles::copyListed (from, "staged/item", to, "copy", true, listed, batch, again, pathOf (copy)));
    EXPECT_EQ (errno, EEXIST);
    EXPECT_FALSE (platformFiles::copyListed (from, "staged/item", to, "other", true, { { "Contents/MacOS/fifo", false } }, batch,
                                             again, pathOf (s.home.getChildFile ("other"))));
    EXPECT_FALSE (s.home.getChildFile ("other/Contents/MacOS/fifo").exists());

    platformFiles::closeFile (from);
    platformFiles::closeFile (to);
}

// A FIFO put where a flushed path was never blocks the run: it fails the batch, naming it.
TEST (PlatformFiles, AFlushBatchFailsAtAFifoWithoutWaiting)
{
    Sandbox s;
    const auto fifo = s.home.getChildFile ("fifo");
    ASSERT_EQ (mkfifo (pathOf (fifo), 0600), 0);

    platformFiles::FlushBatch batch;
    batch.add (pathOf (s.home));
    batch.add (pathOf (fifo));
    EXPECT_FALSE (batch.flushAll());
    EXPECT_EQ (batch.failedPath(), fifo.getFullPathName().toStdString());
}

/** A name planted where the run found none: an exclusive rename must leave it and fail. */
TEST (PlatformFiles, AnExclusiveRenameFillsOnlyAnAbsentName)
{
    Sandbox box;
    const auto folder = box.root.getChildFile ("folder");
    ASSERT_TRUE (folder.createDirectory());

    // (what is at the target beforehand, how to make it)
    const std::vector<std::pair<const char*, std::function<void (const juce::File&)>>> planted{
        { "an empty folder", [] (const juce::File& f)
          { ASSERT_TRUE (f.createDirectory()); } },
        { "a file", [] (const juce::File& f)
          { ASSERT_TRUE (f.replaceWithText ("planted")); } },
        { "a dangling link", [] (const juce::File& f)
          { ASSERT_EQ (symlink ("nowhere", f.getFullPathName().toRawUTF8()), 0); } },
    };

    const int fd = platformFiles::openFolder (folder.getFullPathName().toRawUTF8());
    ASSERT_GE (fd, 0);

    for (const auto& [what, plant] : planted)
    {
        SCOPED_TRACE (what);
        const auto source = folder.getChildFile (".new-item");
        const auto target = folder.getChildFile ("item");
        ASSERT_TRUE (source.createDirectory());
        ASSERT_TRUE (source.getChildFile ("inside").replaceWithText ("new"));
        plant (target);
        const auto before = platformFiles::identityAt (fd, "item");

        errno = 0;
        EXPECT_FALSE (platformFiles::renameAtExclusive (fd, ".new-item", "item"));
        EXPECT_EQ (errno, EEXIST);
        EXPECT_TRUE (before.sameItem (platformFiles::identityAt (fd, "item")));
        EXPECT_TRUE (source.getChildFile ("inside").existsAsFile());

        ASSERT_TRUE (unlink (target.getFullPathName().toRawUTF8()) == 0 || rmdir (target.getFullPathName().toRawUTF8()) == 0);
        EXPECT_TRUE (platformFiles::renameAtExclusive (fd, ".new-item", "item"));
        EXPECT_TRUE (target.getChildFile ("inside").existsAsFile());
        EXPECT_FALSE (source.exists());
        ASSERT_TRUE (target.deleteRecursively());
    }

    platformFiles::closeFile (fd);
}
} // namespace
