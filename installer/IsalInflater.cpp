#include "Inflater.h"

#if INSTALLER_INFLATES_WITH_ISAL
 #include <isa-l/igzip_lib.h>

namespace nativeInstaller
{
namespace
{
/** ISA-L's inflater, streaming into 1 MiB pieces (about twice zlib's speed on machine code). */
class IsalInflater final : public EntryInflater
{
public:
    Result inflate (const EntryBytes& entry, EntryWriter& writer, uint8_t* buffer) override
    {
        if (! entry.deflated)
        {
            for (size_t done = 0; done < entry.compressedSize; done += inflateChunkSize)
                if (auto r = writer.put (entry.data + done, std::min (inflateChunkSize, entry.compressedSize - done)); r.failed())
                    return r;

            return writer.complete();
        }

        isal_inflate_init (state.get());
        state->crc_flag = ISAL_DEFLATE; // the digest checks the content; no CRC needed
        state->next_in = const_cast<uint8_t*> (entry.data);
        state->avail_in = (uint32_t) entry.compressedSize;

        for (;;)
        {
            const auto room = writer.wanted (inflateChunkSize);
            auto* piece = writer.room (buffer);
            state->next_out = piece;
            state->avail_out = (uint32_t) room;

            const auto status = isal_inflate (state.get());

            if (status < 0)
                return payloadFailure (Step::extraction, inflateRules::damaged);

            const auto produced = room - state->avail_out;

            if (produced > 0)
                if (auto r = writer.put (piece, produced); r.failed())
                    return r;

            if (state->block_state == ISAL_BLOCK_FINISH)
                return writer.complete();

            // No output although there was room: the stream ends before its last block.
            if (produced == 0)
                return payloadFailure (Step::extraction, inflateRules::tooShort);
        }
    }

private:
    // 87 KB: kept off the stack of the wizard's worker thread.
    std::unique_ptr<inflate_state> state{ new inflate_state() };
};
} // namespace

std::unique_ptr<EntryInflater> makeInflater()
{
    return std::make_unique<IsalInflater>();
}
} // namespace nativeInstaller
#endif
