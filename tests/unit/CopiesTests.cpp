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

// A copy beside a target takes the manifest's files and nothing else the staged item holds (an
// unlisted file, a FIFO), gives the plug-in its execute bits, and names the copy it made; a name
// already taken, or a FIFO among the listed files, fails without waiting.
TEST (Copies, CopiesExactlyTheListedFilesIntoANewItem)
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
} // namespace
