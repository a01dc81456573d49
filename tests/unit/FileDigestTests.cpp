#include "Sandbox.h"
#include "installer/FileDigest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Around the padding edges (55: the length still fits after the 1 bit, 56: it spills into a second
// block; 63, 64, 65 and 119, 120: block edges), around the first 64 KiB read and around the one-mebibyte
// reads after it.
const size_t lengths[] = { 0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, (64 << 10) - 1, 64 << 10, (64 << 10) + 1,
                           (1 << 20) - 1, 1 << 20, (1 << 20) + 1, (1 << 20) + (64 << 10), 3 * (1 << 20) + 77 };

struct KnownAnswer
{
    const char* message;
    const char* digest;
};

// FIPS 180-2's examples.
const KnownAnswer knownAnswers[] = {
    { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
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

/** Catches a lost, repeated or reordered piece between reads, a read buffer sized wrongly for the file,
    a wrong hex form, and a path that loses its non-ASCII bytes on the way to the system. */
TEST (FileDigest, FileDigestMatchesJuceSha256)
{
    Sandbox s;
    const auto file = s.root.getChildFile (juce::CharPointer_UTF8 ("pay load \xc5\x82\xc3\xa9\xe6\x97\xa5.bin"));

    for (const auto length : lengths)
    {
        SCOPED_TRACE (testing::Message() << length << " bytes");
        const auto bytes = pseudoRandomBytes (length);
        ASSERT_TRUE (writeFile (file, bytes.getData(), bytes.getSize()));

        EXPECT_EQ (nativeInstaller::sha256OfFile (file), juce::SHA256 (bytes.getData(), bytes.getSize()).toHexString());

        // The descriptor form reads the rest from where the offset is, whatever the file's size says.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY);
        ASSERT_GE (fd, 0);
        const auto skipped = length / 3;
        ASSERT_EQ (::lseek (fd, (off_t) skipped, SEEK_SET), (off_t) skipped);
        EXPECT_EQ (juce::String (nativeInstaller::sha256OfDescriptor (fd)),
                   juce::SHA256 (static_cast<const char*> (bytes.getData()) + skipped, length - skipped).toHexString());
        ::close (fd);
    }

    for (const auto& answer : knownAnswers)
    {
        ASSERT_TRUE (writeFile (file, answer.message, strlen (answer.message)));
        EXPECT_EQ (nativeInstaller::sha256OfFile (file), answer.digest) << answer.message;
    }
}

/** A folder opens fine on Linux and a FIFO's open or first read would wait for a writer for ever: neither
    is a file with a digest. */
TEST (FileDigest, NoDigestForWhatIsNotAReadableFile)
{
    Sandbox s;
    const auto fifo = s.root.getChildFile ("fifo");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    for (const auto& item : { s.root.getChildFile ("missing.bin"), s.home, fifo })
        EXPECT_EQ (nativeInstaller::sha256OfFile (item), juce::String()) << item.getFullPathName();
}

/** The digest taken while extracting gets the bytes in whatever pieces the inflater produces: any split
    gives the whole content's digest, and an empty piece changes nothing. */
TEST (FileDigest, PiecesInAnySplitGiveTheWholeDigest)
{
    const auto bytes = pseudoRandomBytes (100003);
    const auto expected = juce::SHA256 (bytes.getData(), bytes.getSize()).toHexString();
    const size_t pieceSizes[] = { 1, 55, 64, 65, 4096, bytes.getSize() };

    for (const auto pieceSize : pieceSizes)
    {
        nativeInstaller::Sha256 digest;
        const auto* data = static_cast<const char*> (bytes.getData());

        for (size_t done = 0; done < bytes.getSize(); done += pieceSize)
        {
            ASSERT_TRUE (digest.update (data + done, std::min (pieceSize, bytes.getSize() - done)));
            ASSERT_TRUE (digest.update (data, 0));
        }

        EXPECT_EQ (juce::String (digest.finish()), expected) << pieceSize << "-byte pieces";
    }
}
} // namespace
