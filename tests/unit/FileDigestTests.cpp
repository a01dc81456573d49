#include "Sandbox.h"
#include "installer/FileDigest.h"

#include <gtest/gtest.h>

namespace
{
using nativeInstaller::detail::BlockFunction;

// Around the padding edges (55: the length still fits after the 1 bit, 56: it spills into a second
// block; 63, 64, 65 and 119, 120: block edges) and around the one-mebibyte read.
const size_t lengths[] = { 0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, (1 << 20) - 1, (1 << 20) + 1, 3 * (1 << 20) + 77 };

// Piece sizes that leave every number of pending bytes before the next update.
const size_t pieceSizes[] = { 1, 63, 64, 65, 7, 1000, 130 };

struct KnownAnswer
{
    const char* message;
    const char* digest;
};

const KnownAnswer knownAnswers[] = {
    { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
    { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
};

juce::MemoryBlock pseudoRandomBytes (size_t size)
{
    juce::MemoryBlock bytes (size);
    juce::Random (0x5eed + (juce::int64) size).fillBitsRandomly (bytes.getData(), size);
    return bytes;
}

/** File::replaceWithData deletes the file when given no bytes; an empty file must exist. */
bool writeFile (const juce::File& file, const void* data, size_t size)
{
    return file.deleteFile() && file.create() && file.appendData (data, size);
}

juce::String juceDigest (const juce::MemoryBlock& bytes)
{
    return juce::SHA256 (bytes.getData(), bytes.getSize()).toHexString();
}

juce::String digestInOnePiece (BlockFunction blocks, const void* data, size_t size)
{
    nativeInstaller::detail::Sha256 hasher (blocks);
    hasher.update (data, size);
    return hasher.finish();
}

juce::String digestInPieces (BlockFunction blocks, const juce::MemoryBlock& bytes)
{
    nativeInstaller::detail::Sha256 hasher (blocks);
    auto* data = static_cast<const uint8_t*> (bytes.getData());

    for (size_t offset = 0, piece = 0; offset < bytes.getSize(); ++piece)
    {
        const auto size = juce::jmin (pieceSizes[piece % juce::numElementsInArray (pieceSizes)], bytes.getSize() - offset);
        hasher.update (data + offset, size);
        offset += size;
    }

    return hasher.finish();
}

/** Catches a wrong round, schedule, state layout or padding, and a lost or repeated byte between updates. */
void checkBackEnd (BlockFunction blocks)
{
    for (const auto& answer : knownAnswers)
        EXPECT_EQ (digestInOnePiece (blocks, answer.message, strlen (answer.message)), answer.digest) << answer.message;

    for (const auto length : lengths)
    {
        SCOPED_TRACE (testing::Message() << length << " bytes");
        const auto bytes = pseudoRandomBytes (length);
        const auto expected = juceDigest (bytes);

        EXPECT_EQ (digestInOnePiece (blocks, bytes.getData(), bytes.getSize()), expected);
        EXPECT_EQ (digestInPieces (blocks, bytes), expected);
    }
}

TEST (FileDigest, PortableBackEndMatchesJuceSha256)
{
    checkBackEnd (nativeInstaller::detail::portableBlocks);
}

TEST (FileDigest, ShaExtensionsBackEndMatchesJuceSha256)
{
    const auto blocks = nativeInstaller::detail::shaNiBlocks();

    if (blocks == nullptr)
        GTEST_SKIP() << "no SHA extensions in this build or on this processor";

    checkBackEnd (blocks);
}

TEST (FileDigest, FileDigestMatchesJuceSha256)
{
    Sandbox s;
    const auto file = s.root.getChildFile ("payload.bin");

    for (const auto length : lengths)
    {
        SCOPED_TRACE (testing::Message() << length << " bytes");
        const auto bytes = pseudoRandomBytes (length);
        ASSERT_TRUE (writeFile (file, bytes.getData(), bytes.getSize()));

        EXPECT_EQ (nativeInstaller::sha256OfFile (file), juceDigest (bytes));
    }

    for (const auto& answer : knownAnswers)
    {
        ASSERT_TRUE (writeFile (file, answer.message, strlen (answer.message)));
        EXPECT_EQ (nativeInstaller::sha256OfFile (file), answer.digest) << answer.message;
    }
}

TEST (FileDigest, UnreadableFileGivesEmptyString)
{
    Sandbox s;

    // A folder opens fine on Linux; only its first read fails.
    EXPECT_EQ (nativeInstaller::sha256OfFile (s.root.getChildFile ("missing.bin")), juce::String());
    EXPECT_EQ (nativeInstaller::sha256OfFile (s.home), juce::String());
}
} // namespace
