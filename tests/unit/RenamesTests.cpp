#include "Sandbox.h"
#include "installer/FileContents.h"
#include "installer/FileIdentity.h"
#include "installer/Folders.h"
#include "installer/Renames.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
/** A name planted where the run found none: an exclusive rename must leave it and fail. */
TEST (Renames, AnExclusiveRenameFillsOnlyAnAbsentName)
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
