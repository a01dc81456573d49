#include "Inflater.h"

#if ! INSTALLER_INFLATES_WITH_ISAL
namespace nativeInstaller
{
namespace
{
/** JUCE's own ZIP reading, on zlib: where ISA-L is not a system library (macOS). */
class ZlibInflater final : public EntryInflater
{
public:
    explicit ZlibInflater (juce::ZipFile& z)
        : zip (z)
    {
    }

    Result inflate (int index, const EntryBytes&, EntryWriter& writer, uint8_t* buffer) override
    {
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));

        if (in == nullptr)
            return payloadFailure (Step::extraction, inflateRules::damaged);

        for (;;)
        {
            // JUCE's stream reads on past the recorded size: asked for one byte more, it shows that.
            const auto got = in->read (buffer, (int) writer.wanted (inflateChunkSize));

            if (got < 0)
                return payloadFailure (Step::extraction, inflateRules::damaged);

            if (got == 0)
                return writer.complete();

            if (auto r = writer.put (buffer, (size_t) got); r.failed())
                return r;
        }
    }

private:
    juce::ZipFile& zip;
};
} // namespace

std::unique_ptr<EntryInflater> makeInflater (juce::ZipFile& zip)
{
    return std::make_unique<ZlibInflater> (zip);
}
} // namespace nativeInstaller
#endif
