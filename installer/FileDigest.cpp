#include "FileDigest.h"

#include <algorithm>
#include <cstring>

#if JUCE_MAC
 #include <CommonCrypto/CommonDigest.h>
#endif

// The SHA extensions are reached through per-function target attributes and a run-time check, so the
// build needs no global instruction-set flags. macOS hashes with CommonCrypto and needs none of this.
#if defined (__x86_64__) && defined (__GNUC__) && ! JUCE_MAC
 #define INSTALLER_SHA_NI 1
 #include <cpuid.h>
 #include <immintrin.h>
#else
 #define INSTALLER_SHA_NI 0
#endif

namespace nativeInstaller
{
namespace
{
// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
alignas (16) const uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
};

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
const uint32_t initialState[8] = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };

inline uint32_t rotateRight (uint32_t x, int n) noexcept
{
    return (x >> n) | (x << (32 - n));
}

// One round. The callers rotate the eight names from round to round instead of moving seven values.
inline void oneRound (uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g, uint32_t& h, uint32_t constantPlusWord) noexcept
{
    const auto choose = g ^ (e & (f ^ g));
    const auto majority = (a & b) | (c & (a | b));
    const auto t1 = h + (rotateRight (e, 6) ^ rotateRight (e, 11) ^ rotateRight (e, 25)) + choose + constantPlusWord;
    const auto t2 = (rotateRight (a, 2) ^ rotateRight (a, 13) ^ rotateRight (a, 22)) + majority;
    d += t1;
    h = t1 + t2;
}

#if INSTALLER_SHA_NI
 #define INSTALLER_SHA_NI_TARGET __attribute__ ((target ("sha,sse4.1")))

bool processorHasShaExtensions()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;

    if (! __get_cpuid (1, &eax, &ebx, &ecx, &edx) || (ecx & bit_SSE4_1) == 0)
        return false;

    // Leaf 7 may be missing on old processors; __get_cpuid_count checks the highest leaf first.
    return __get_cpuid_count (7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_SHA) != 0;
}

// Four rounds: each SHA256RNDS2 does two, with the state split as ABEF and CDGH (lanes high to low).
INSTALLER_SHA_NI_TARGET inline void fourRounds (__m128i& abef, __m128i& cdgh, __m128i words, int group) noexcept
{
    const auto constantsPlusWords = _mm_add_epi32 (words, _mm_load_si128 (reinterpret_cast<const __m128i*> (roundConstants + 4 * group)));
    cdgh = _mm_sha256rnds2_epu32 (cdgh, abef, constantsPlusWords);
    abef = _mm_sha256rnds2_epu32 (abef, cdgh, _mm_shuffle_epi32 (constantsPlusWords, 0x0e));
}

// The next four schedule words from the sixteen before them, oldest group first.
INSTALLER_SHA_NI_TARGET inline __m128i nextWords (__m128i w0, __m128i w1, __m128i w2, __m128i w3) noexcept
{
    const auto partial = _mm_add_epi32 (_mm_sha256msg1_epu32 (w0, w1), _mm_alignr_epi8 (w3, w2, 4));
    return _mm_sha256msg2_epu32 (partial, w3);
}

INSTALLER_SHA_NI_TARGET inline __m128i loadWords (const void* source) noexcept
{
    return _mm_loadu_si128 (static_cast<const __m128i*> (source));
}

INSTALLER_SHA_NI_TARGET void blocksWithShaExtensions (uint32_t* state, const uint8_t* blocks, size_t numBlocks)
{
    // The message words are big-endian.
    const auto byteSwap = _mm_set_epi8 (12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);

    // The state array holds A..H from lane 0 up; the instructions want ABEF and CDGH.
    const auto badc = _mm_shuffle_epi32 (loadWords (state), 0xb1);
    const auto hgfe = _mm_shuffle_epi32 (loadWords (state + 4), 0x1b);
    auto abef = _mm_alignr_epi8 (badc, hgfe, 8);
    auto cdgh = _mm_blend_epi16 (hgfe, badc, 0xf0);

    for (; numBlocks > 0; --numBlocks, blocks += 64)
    {
        const auto abefBefore = abef;
        const auto cdghBefore = cdgh;

        auto w0 = _mm_shuffle_epi8 (loadWords (blocks), byteSwap);
        auto w1 = _mm_shuffle_epi8 (loadWords (blocks + 16), byteSwap);
        auto w2 = _mm_shuffle_epi8 (loadWords (blocks + 32), byteSwap);
        auto w3 = _mm_shuffle_epi8 (loadWords (blocks + 48), byteSwap);

        fourRounds (abef, cdgh, w0, 0);
        fourRounds (abef, cdgh, w1, 1);
        fourRounds (abef, cdgh, w2, 2);
        fourRounds (abef, cdgh, w3, 3);

        for (int group = 4; group < 16; group += 4)
        {
            w0 = nextWords (w0, w1, w2, w3);
            fourRounds (abef, cdgh, w0, group);
            w1 = nextWords (w1, w2, w3, w0);
            fourRounds (abef, cdgh, w1, group + 1);
            w2 = nextWords (w2, w3, w0, w1);
            fourRounds (abef, cdgh, w2, group + 2);
            w3 = nextWords (w3, w0, w1, w2);
            fourRounds (abef, cdgh, w3, group + 3);
        }

        abef = _mm_add_epi32 (abef, abefBefore);
        cdgh = _mm_add_epi32 (cdgh, cdghBefore);
    }

    const auto feba = _mm_shuffle_epi32 (abef, 0x1b);
    const auto dchg = _mm_shuffle_epi32 (cdgh, 0xb1);
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (state), _mm_blend_epi16 (feba, dchg, 0xf0));
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (state + 4), _mm_alignr_epi8 (dchg, feba, 8));
}
#endif

#if ! JUCE_MAC
detail::BlockFunction fastestBlocks()
{
    static const auto chosen = detail::shaNiBlocks() != nullptr ? detail::shaNiBlocks() : detail::portableBlocks;
    return chosen;
}
#endif

/** Feeds the file's content to consume (const uint8_t*, int) and says whether every read succeeded. */
template <typename Consume>
bool readInChunks (const juce::File& file, Consume&& consume)
{
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return false;

    // Up to a mebibyte per read keeps system calls out of the cost; a small file gets a small buffer.
    const auto chunkSize = (int) juce::jlimit ((juce::int64) 4096, (juce::int64) 1 << 20, in.getTotalLength());
    juce::HeapBlock<uint8_t> buffer ((size_t) chunkSize);

    for (;;)
    {
        const auto numRead = in.read (buffer, chunkSize);

        // A failed read (a folder, an I/O error) comes back as 0 bytes with a failed status.
        if (numRead < 0 || in.getStatus().failed())
            return false;

        if (numRead == 0)
            return true;

        consume (buffer.get(), numRead);
    }
}
} // namespace

namespace detail
{
void portableBlocks (uint32_t* state, const uint8_t* blocks, size_t numBlocks)
{
    for (; numBlocks > 0; --numBlocks, blocks += 64)
    {
        uint32_t w[64];

        for (int t = 0; t < 16; ++t)
            w[t] = juce::ByteOrder::bigEndianInt (blocks + 4 * t);

        for (int t = 16; t < 64; ++t)
        {
            const auto s0 = rotateRight (w[t - 15], 7) ^ rotateRight (w[t - 15], 18) ^ (w[t - 15] >> 3);
            const auto s1 = rotateRight (w[t - 2], 17) ^ rotateRight (w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }

        auto a = state[0], b = state[1], c = state[2], d = state[3];
        auto e = state[4], f = state[5], g = state[6], h = state[7];

        for (int t = 0; t < 64; t += 8)
        {
            oneRound (a, b, c, d, e, f, g, h, roundConstants[t] + w[t]);
            oneRound (h, a, b, c, d, e, f, g, roundConstants[t + 1] + w[t + 1]);
            oneRound (g, h, a, b, c, d, e, f, roundConstants[t + 2] + w[t + 2]);
            oneRound (f, g, h, a, b, c, d, e, roundConstants[t + 3] + w[t + 3]);
            oneRound (e, f, g, h, a, b, c, d, roundConstants[t + 4] + w[t + 4]);
            oneRound (d, e, f, g, h, a, b, c, roundConstants[t + 5] + w[t + 5]);
            oneRound (c, d, e, f, g, h, a, b, roundConstants[t + 6] + w[t + 6]);
            oneRound (b, c, d, e, f, g, h, a, roundConstants[t + 7] + w[t + 7]);
        }

        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

BlockFunction shaNiBlocks()
{
   #if INSTALLER_SHA_NI
    static const bool available = processorHasShaExtensions();
    return available ? blocksWithShaExtensions : nullptr;
   #else
    return nullptr;
   #endif
}

Sha256::Sha256 (BlockFunction blockFunction)
    : blocks (blockFunction)
{
    std::copy (std::begin (initialState), std::end (initialState), state);
}

void Sha256::update (const void* data, size_t size)
{
    // An empty piece may come with a null pointer, which memcpy must not see even for no bytes.
    if (size == 0)
        return;

    auto* bytes = static_cast<const uint8_t*> (data);
    totalBytes += size;

    if (numPending > 0)
    {
        const auto numTaken = std::min (size, sizeof (pending) - numPending);
        std::memcpy (pending + numPending, bytes, numTaken);
        numPending += numTaken;
        bytes += numTaken;
        size -= numTaken;

        if (numPending < sizeof (pending))
            return;

        blocks (state, pending, 1);
        numPending = 0;
    }

    // Whole blocks straight from the caller's memory; only the tail is copied.
    const auto numBlocks = size / 64;

    if (numBlocks > 0)
        blocks (state, bytes, numBlocks);

    numPending = size - numBlocks * 64;
    std::memcpy (pending, bytes + numBlocks * 64, numPending);
}

juce::String Sha256::finish()
{
    // A 1 bit, zeros up to 56 bytes into a block, then the message length in bits, big-endian.
    const auto numBits = totalBytes * 8;
    const auto numPadding = (numPending < 56 ? 56 : 120) - numPending;
    uint8_t padding[72] = { 0x80 };

    for (int i = 0; i < 8; ++i)
        padding[numPadding + (size_t) i] = (uint8_t) (numBits >> (56 - 8 * i));

    update (padding, numPadding + 8);
    jassert (numPending == 0);

    uint8_t digest[32];

    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = (uint8_t) (state[i] >> (24 - 8 * j));

    return juce::String::toHexString (digest, (int) sizeof (digest), 0);
}
} // namespace detail

juce::String sha256OfFile (const juce::File& file)
{
   #if JUCE_MAC
    // The system's implementation uses the processor's SHA instructions where there are any.
    CC_SHA256_CTX context;
    CC_SHA256_Init (&context);
    const auto ok = readInChunks (file, [&context] (const uint8_t* data, int size) { CC_SHA256_Update (&context, data, (CC_LONG) size); });
    unsigned char digest[CC_SHA256_DIGEST_LENGTH];
    CC_SHA256_Final (digest, &context);
    return ok ? juce::String::toHexString (digest, (int) sizeof (digest), 0) : juce::String();
   #else
    detail::Sha256 hasher (fastestBlocks());
    const auto ok = readInChunks (file, [&hasher] (const uint8_t* data, int size) { hasher.update (data, (size_t) size); });
    return ok ? hasher.finish() : juce::String();
   #endif
}
} // namespace nativeInstaller
