#include "Sandbox.h"
#include "installer/Copies.h"
#include "installer/FileContents.h"
#include "installer/Folders.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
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

// A copy beside a target goes into the empty root made for it, opened again only when it is that very
// item, takes the manifest's files and nothing else the staged item holds (an unlisted file, a FIFO),
// and gives the plug-in its execute bits; a name already taken, or a FIFO among the listed files, fails
// without waiting.
TEST (Copies, CopiesExactlyTheListedFilesIntoTheRootMadeForThem)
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
    const auto made = platformFiles::makeCopyRoot (to, "making", true);
    ASSERT_EQ (made.kind, platformFiles::Kind::folder);
    ASSERT_EQ (rename (pathOf (s.home.getChildFile ("making")), pathOf (copy)), 0);

    {
        platformFiles::FlushBatch batch;
        ASSERT_TRUE (platformFiles::copyListed (from, "staged/item", platformFiles::openCopyRoot (to, "copy", true, made), true,
                                                listed, batch, pathOf (copy)));
        EXPECT_TRUE (batch.flushAll());
    }

    EXPECT_EQ (listing (copy), juce::String ("Contents,Contents/Info.plist,Contents/MacOS,Contents/MacOS/plug"));
    EXPECT_EQ (copy.getChildFile ("Contents/MacOS/plug").loadFileAsString(), item.getChildFile ("Contents/MacOS/plug").loadFileAsString());
    EXPECT_TRUE (isExecutable (copy.getChildFile ("Contents/MacOS/plug")));
    EXPECT_FALSE (isExecutable (copy.getChildFile ("Contents/Info.plist")));

    errno = 0;
    EXPECT_EQ (platformFiles::makeCopyRoot (to, "copy", true).kind, platformFiles::Kind::unknown);
    EXPECT_EQ (errno, EEXIST);

    // Another folder at the name, even an empty one of this user's, is not the root made.
    const auto other = platformFiles::makeCopyRoot (to, "other", true);
    ASSERT_EQ (other.kind, platformFiles::Kind::folder);
    errno = 0;
    EXPECT_LT (platformFiles::openCopyRoot (to, "other", true, made), 0);
    EXPECT_EQ (errno, EEXIST);

    platformFiles::FlushBatch batch;
    EXPECT_FALSE (platformFiles::copyListed (from, "staged/item", platformFiles::openCopyRoot (to, "other", true, other), true,
                                             { { "Contents/MacOS/fifo", false } }, batch, pathOf (s.home.getChildFile ("other"))));
    EXPECT_FALSE (s.home.getChildFile ("other/Contents/MacOS/fifo").exists());

    platformFiles::closeFile (from);
    platformFiles::closeFile (to);
}

// An item that is one file: its root is a file only this user may read until it is filled, and then
// has the bits of the file it copies.
TEST (Copies, AFileIsCopiedIntoItsRootWithTheStagedFilesBits)
{
    Sandbox s;
    const auto staged = s.temp.getChildFile ("staged/notes.txt");
    ASSERT_TRUE (staged.getParentDirectory().createDirectory());
    ASSERT_TRUE (staged.replaceWithText ("notes\n"));
    ASSERT_EQ (chmod (pathOf (staged), 0644), 0);
    const int from = platformFiles::openFolder (pathOf (s.temp));
    const int to = platformFiles::openFolder (pathOf (s.home));
    const auto made = platformFiles::makeCopyRoot (to, "copy.txt", false);
    ASSERT_EQ (made.kind, platformFiles::Kind::file);
    struct stat info;
    ASSERT_EQ (lstat (pathOf (s.home.getChildFile ("copy.txt")), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    {
        platformFiles::FlushBatch batch;
        ASSERT_TRUE (platformFiles::copyListed (from, "staged/notes.txt", platformFiles::openCopyRoot (to, "copy.txt", false, made),
                                                false, { { "", false } }, batch, pathOf (s.home.getChildFile ("copy.txt"))));
        EXPECT_TRUE (batch.flushAll());
    }

    EXPECT_EQ (s.home.getChildFile ("copy.txt").loadFileAsString(), staged.loadFileAsString());
    ASSERT_EQ (lstat (pathOf (s.home.getChildFile ("copy.txt")), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0644u);

    platformFiles::closeFile (from);
    platformFiles::closeFile (to);
}
} // namespace
