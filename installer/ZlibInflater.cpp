#include "Inflater.h"

#if ! INSTALLER_INFLATES_WITH_ISAL
namespace nativeInstaller
{
namespace
{
/** JUCE's zlib stream over the entry's own bytes, where ISA-L is not a system library (macOS). Not
    juce::ZipFile's stream: that one seeks in the archive's one shared stream, which two threads
    reading two entries would move under each other. */
class ZlibInflater final : public EntryInflater
{
public:
    Result inflate (const EntryBytes& entry, EntryWriter& writer, uint8_t* buffer) override
    {
        std::unique_ptr<juce::InputStream> in (new juce::MemoryInputStream (entry.data, entry.compressedSize, false));

        if (entry.deflated)
            in.reset (new juce::GZIPDecompressorInputStream (in.release(), true, juce::GZIPDecompressorInputStream::deflateFormat));

        for (;;)
        {
            // JUCE's stream reads on past the recorded size: asked for one byte more, it shows that.
            auto* piece = writer.room (buffer);
            const auto got = in->read (piece, (int) writer.wanted (inflateChunkSize));

            if (got < 0)
                return payloadFailure (Step::extraction, inflateRules::damaged);

            if (got == 0)
                return writer.complete();

            if (auto r = writer.put (piece, (size_t) got); r.failed())
                return r;
        }
    }
};
} // namespace

std::unique_ptr<EntryInflater> makeInflater()
{
    return std::make_unique<ZlibInflater>();
}
} // namespace nativeInstaller
#endif
