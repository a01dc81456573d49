#include "ArchiveFixture.h"

#include "installer/FileDigest.h"

#include <array>
#include <juce_cryptography/juce_cryptography.h>

namespace
{
// Keeps the low 16 bits and writes them low byte first, as ZIP requires: 20 becomes the bytes 14
// 00 in hex.
void put16 (juce::MemoryOutputStream& out, int v)
{
    out.writeShort ((short) v);
}
// Takes 64 bits so that unsigned values above the int range arrive whole; only the low 32 bits are
// written.
void put32 (juce::MemoryOutputStream& out, juce::int64 v)
{
    out.writeInt ((int) (juce::uint32) v);
}

// ZIP's CRC-32, worked out a byte at a time from a table that is built on the first call.
juce::uint32 crc32Of (const juce::MemoryBlock& data)
{
    static const auto table = []
    {
        std::array<juce::uint32, 256> t{};

        for (juce::uint32 n = 0; n < 256; ++n)
        {
            auto c = n;

            // If the low bit is 1, 0u - 1 is all ones and the polynomial is applied; if it is 0,
            // the mask is zero and only the shift remains.
            for (int bit = 0; bit < 8; ++bit)
                c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));

            t[n] = c;
        }

        return t;
    }();

    // Starting from all ones and inverting at the end is part of the checksum's definition; empty
    // data gives 0.
    juce::uint32 crc = 0xffffffff;
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());

    for (size_t i = 0; i < data.getSize(); ++i)
        crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);

    return ~crc;
}

juce::MemoryBlock rawDeflate (const juce::MemoryBlock& data)
{
    juce::MemoryOutputStream out;
    {
        // Negative window bits: a bare deflate stream, as a ZIP entry holds it.
        juce::GZIPCompressorOutputStream deflater (out, 1, -15);
        deflater.write (data.getData(), data.getSize());
    }
    // The inner scope has ended, so the compressor's destructor has flushed the last bytes into
    // the stream. Reading it earlier could give a cut stream.
    return out.getMemoryBlock();
}
} // namespace

// The manifest comes last because it lists the entries present when it is written.
ArchiveFixture ArchiveFixture::valid()
{
    ArchiveFixture a;
    a.add ("AU/Torvel Quenix Lite.component/Contents/Info.plist", "au plist\n");
    a.add (fixturePaths::auExe, "#!/bin/sh\necho au\n");
    a.add ("VST3/Torvel Quenix Lite.vst3/Contents/Info.plist", "vst3 plist\n");
    a.add (fixturePaths::vst3Exe, "#!/bin/sh\necho vst3\n");
    a.add ("Documents/Instructions/EN/Licence.txt", "licence\n");
    a.add ("Documents/Instructions/PL/Licence.txt", "licencja\n");
    a.add ("Documents/THIRD_PARTY_NOTICES.txt", "notices\n");
    a.writeManifest();
    return a;
}

// Names aren't checked for duplicates: a second entry of the same name is kept, but entry and
// contentOf find the first.
void ArchiveFixture::add (const juce::String& name, const juce::String& content, juce::int64 recordedSize)
{
    Entry e;
    e.name = name;
    e.data.append (content.toRawUTF8(), content.getNumBytesAsUTF8());
    e.recordedSize = recordedSize;
    entries.push_back (e);
}

void ArchiveFixture::addBytes (const juce::String& name, const juce::MemoryBlock& data, bool deflated)
{
    Entry e;
    e.name = name;
    e.data.append (data.getData(), data.getSize()); // assigning an empty block passes memcpy a null pointer
    e.deflated = deflated;
    entries.push_back (e);
}

// The reference points into the vector, so a later add or remove can invalidate it. The name must
// exist.
ArchiveFixture::Entry& ArchiveFixture::entry (const juce::String& name)
{
    for (auto& e : entries)
        if (e.name == name)
            return e;

    jassertfalse;
    return entries.front();
}

void ArchiveFixture::remove (const juce::String& name)
{
    entries.erase (std::remove_if (entries.begin(), entries.end(), [&] (const Entry& e)
                                   { return e.name == name; }),
                   entries.end());
}

// A missing entry and an empty one both give an empty string.
juce::String ArchiveFixture::contentOf (const juce::String& name) const
{
    for (const auto& e : entries)
        if (e.name == name)
            return e.data.toString();

    return {};
}

juce::String ArchiveFixture::sha256 (const juce::String& content)
{
    return juce::SHA256 (content.toRawUTF8(), content.getNumBytesAsUTF8()).toHexString();
}

juce::String ArchiveFixture::sha256 (const juce::MemoryBlock& data)
{
    // The system's digest: juce::SHA256 takes seconds for the largest fixture in a sanitized build.
    nativeInstaller::Sha256 digest;
    digest.update (data.getData(), data.getSize());
    return digest.finish();
}

void ArchiveFixture::writeManifest (const juce::String& platform, const juce::String& version)
{
    juce::StringArray files;

    // The manifest can't hold its own digest, so an earlier one is skipped.
    for (const auto& e : entries)
        if (e.name != "manifest.json")
            files.add ("{\"path\": " + juce::JSON::toString (e.name) + ", \"sha256\": \"" + sha256 (e.data) + "\"}");

    setManifest ("{\"platform\": \"" + platform + "\", \"version\": \"" + version + "\", \"files\": [" + files.joinIntoString (", ") + "]}");
}

void ArchiveFixture::setManifest (const juce::String& text)
{
    // Removing first keeps a single manifest, which moves to the end of the list.
    remove ("manifest.json");
    add ("manifest.json", text);
}

juce::MemoryBlock ArchiveFixture::build() const
{
    juce::MemoryOutputStream out, directory;

    for (const auto& e : entries)
    {
        const auto offset = out.getPosition();
        const auto crc = crc32Of (e.data);
        const auto size = (juce::int64) e.data.getSize();
        const auto recorded = e.recordedSize >= 0 ? e.recordedSize : size;
        const auto nameLength = (int) e.name.getNumBytesAsUTF8();
        auto stream = e.deflated ? rawDeflate (e.data) : e.data;
        stream.setSize (stream.getSize() - e.cutFromStream);
        const auto streamSize = (juce::int64) stream.getSize();
        const auto method = e.deflated ? 8 : 0;

        put32 (out, 0x04034b50);
        put16 (out, 20);
        put16 (out, 0);
        put16 (out, method);
        put16 (out, 0);
        put16 (out, 0x5021);
        put32 (out, crc);
        put32 (out, streamSize);
        put32 (out, recorded);
        put16 (out, nameLength);
        put16 (out, e.localExtraLength);
        out.write (e.name.toRawUTF8(), (size_t) nameLength);
        out.write (stream.getData(), stream.getSize());

        put32 (directory, 0x02014b50);
        put16 (directory, (3 << 8) | 20);
        put16 (directory, 20);
        put16 (directory, 0);
        put16 (directory, method);
        put16 (directory, 0);
        put16 (directory, 0x5021);
        put32 (directory, crc);
        put32 (directory, streamSize);
        put32 (directory, recorded);
        put16 (directory, nameLength);
        put16 (directory, 0);
        put16 (directory, 0);
        put16 (directory, 0);
        put16 (directory, 0);
        put32 (directory, (juce::int64) 0100600 << 16);
        put32 (directory, e.recordedHeaderAt >= 0 ? e.recordedHeaderAt : (juce::int64) offset);
        directory.write (e.name.toRawUTF8(), (size_t) nameLength);
    }

    const auto directoryOffset = out.getPosition();
    out << directory;
    put32 (out, 0x06054b50);
    put16 (out, 0);
    put16 (out, 0);
    put16 (out, (int) entries.size());
    put16 (out, (int) entries.size());
    put32 (out, (juce::int64) directory.getDataSize());
    put32 (out, (juce::int64) directoryOffset);
    put16 (out, 0);

    return out.getMemoryBlock();
}
