/*
 * Checks the table of embedded resources: its order, its lookups by name, the sizes it reports and
 * its answers for unknown names. A lookup returns the data pointer and writes the size through its
 * second argument, so the tests check both.
 */
#include <InstallerData.h>
#include <gtest/gtest.h>

#include <cstring>

namespace
{
TEST (ResourceTable, ListsTheSixResourcesInOrder)
{
    // The two arrays run in parallel: a resource name is its file name with the dot turned into an
    // underscore.
    const char* names[] = { "backend_exe", "LICENSE_EN_txt", "LICENSE_PL_txt", "LICENSE_FR_txt", "BodyRegular_ttf", "BodyBold_ttf" };
    const char* files[] = { "backend.exe", "LICENSE_EN.txt", "LICENSE_PL.txt", "LICENSE_FR.txt", "BodyRegular.ttf", "BodyBold.ttf" };

    // Stops the test on a wrong count, so the loop cannot read past the table.
    ASSERT_EQ (InstallerData::namedResourceListSize, 6);

    for (int i = 0; i < 6; ++i)
    {
        EXPECT_STREQ (InstallerData::namedResourceList[i], names[i]);
        EXPECT_STREQ (InstallerData::originalFilenames[i], files[i]);
    }
}

TEST (ResourceTable, LooksUpByNameWithTrueSizes)
{
    int size = -1;
    EXPECT_EQ (InstallerData::getNamedResource ("backend_exe", size), InstallerData::backend_exe);
    EXPECT_EQ (size, InstallerData::backend_exeSize);

    EXPECT_EQ (InstallerData::getNamedResource ("BodyRegular_ttf", size), InstallerData::BodyRegular_ttf);
    // The font sizes are literal byte counts, so replacing a font means changing them here.
    EXPECT_EQ (size, 759720);
    EXPECT_EQ (InstallerData::getNamedResource ("BodyBold_ttf", size), InstallerData::BodyBold_ttf);
    EXPECT_EQ (size, 708920);

    // The archive ends with its end-of-central-directory record: the table holds all of it and no more.
    const auto* end = InstallerData::backend_exe + InstallerData::backend_exeSize - 22;
    EXPECT_EQ (std::memcmp (end, "PK\x05\x06", 4), 0);
    // TrueType files start with the version 1.0 tag.
    EXPECT_EQ (std::memcmp (InstallerData::BodyBold_ttf, "\0\1\0\0", 4), 0);
}

TEST (ResourceTable, UnknownNamesGiveNullAndZero)
{
    for (const char* name : { "backend.exe", "", "BACKEND_EXE", "backend_ex", (const char*) nullptr })
    {
        // Starts nonzero so that the test sees the lookup write the 0 itself.
        int size = 42;
        EXPECT_EQ (InstallerData::getNamedResource (name, size), nullptr) << (name == nullptr ? "null" : name);
        EXPECT_EQ (size, 0);
    }
}

TEST (ResourceTable, OriginalFilenames)
{
    EXPECT_STREQ (InstallerData::getNamedResourceOriginalFilename ("BodyBold_ttf"), "BodyBold.ttf");
    EXPECT_STREQ (InstallerData::getNamedResourceOriginalFilename ("backend_exe"), "backend.exe");
    // One name lacks its ending and the next has a character too many: near matches must not
    // count.
    EXPECT_EQ (InstallerData::getNamedResourceOriginalFilename ("BodyBold"), nullptr);
    EXPECT_EQ (InstallerData::getNamedResourceOriginalFilename ("BodyBold_ttfx"), nullptr);
    EXPECT_EQ (InstallerData::getNamedResourceOriginalFilename (""), nullptr);
}
} // namespace

namespace
{
// The lookup compares hashes only (×31 over signed bytes); "cB" and "ba" contribute the same.
TEST (ResourceTable, LookupDecidesByHashAlone)
{
    int size = 0;
    // 'c' and 'B' give 99 * 31 + 66 = 3135, and 'b' and 'a' give 98 * 31 + 97 = 3135. The rest of
    // the name is the same, so both names reach the same hash and the same resource.
    EXPECT_EQ (InstallerData::getNamedResource ("cBckend_exe", size), InstallerData::backend_exe);
    EXPECT_EQ (size, InstallerData::backend_exeSize);
}
} // namespace
