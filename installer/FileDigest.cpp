#define INSTALLER_FILE_DIGEST_WITHOUT_JUCE 1
#include "FileDigest.h"

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__APPLE__)
 #include <CommonCrypto/CommonDigest.h>
#else
 #include <openssl/evp.h>
#endif

namespace nativeInstaller
{
namespace
{
constexpr size_t readSize = 1 << 20;
constexpr size_t firstReadSize = 64 << 10; // below the C library's threshold for a mapping of its own
constexpr size_t digestSize = 32;

/** Owns a descriptor and a read buffer. The buffer is per call (concurrent digests need no locking), on
    the heap (a secondary thread's stack on macOS is 512 KiB) and left unzeroed; it starts small and grows
    only for a file that fills it, so that a payload of thousands of small files pays for no mebibyte each. */
struct Reader
{
    // O_NONBLOCK: opening a FIFO put in a file's place must not wait for a writer. Only regular files
    // are read; on them the flag changes nothing.
    explicit Reader (const char* path)
        : Reader (::open (path, O_RDONLY | O_CLOEXEC | O_NONBLOCK), true)
    {
    }

    Reader (int descriptor, bool ownsDescriptor)
        : fd (descriptor)
        , owns (ownsDescriptor)
    {
        // A descriptor handed over is the caller's to have checked.
        struct stat info;

        if (fd >= 0 && owns && (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode)))
        {
            ::close (fd);
            fd = -1;
        }

        if (fd >= 0)
            buffer.reset (new uint8_t[capacity]);
    }

    ~Reader()
    {
        if (fd >= 0 && owns)
            ::close (fd);
    }

    bool isOpen() const noexcept { return fd >= 0; }

    /** Calls consume for each piece until the end; false when a read fails or consume refuses a piece.
        A failed read is not retried: the caller then reports no digest, which fails the install. */
    template <typename Consume>
    bool readAll (Consume&& consume)
    {
        for (;;)
        {
            const auto numRead = ::read (fd, buffer.get(), capacity);

            if (numRead == 0)
                return true;

            if (numRead < 0 || ! consume (buffer.get(), (size_t) numRead))
                return false;

            // A file that fills the first piece is a large one: the rest in the larger pieces.
            if ((size_t) numRead == capacity && capacity < readSize)
            {
                capacity = readSize;
                buffer.reset (new uint8_t[capacity]);
            }
        }
    }

    int fd;
    bool owns;
    size_t capacity = firstReadSize;
    std::unique_ptr<uint8_t[]> buffer;

    Reader (const Reader&) = delete;
    Reader& operator= (const Reader&) = delete;
};

std::string toHex (const uint8_t* digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex (2 * digestSize, '0');

    for (size_t i = 0; i < digestSize; ++i)
    {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 15];
    }

    return hex;
}
} // namespace

#if defined(__APPLE__)
// Uses the processor's SHA instructions where there are any.
struct Sha256::State
{
    CC_SHA256_CTX context;
    bool ok = true;
};

Sha256::Sha256()
    : state (new State())
{
    CC_SHA256_Init (&state->context);
}

Sha256::~Sha256() = default;

bool Sha256::update (const void* data, size_t size)
{
    // CC_LONG is 32 bits: larger pieces go in several calls.
    auto* bytes = static_cast<const uint8_t*> (data);

    while (state->ok && size > 0)
    {
        const auto piece = size < ((size_t) 1 << 30) ? size : ((size_t) 1 << 30);
        state->ok = CC_SHA256_Update (&state->context, bytes, (CC_LONG) piece) == 1;
        bytes += piece;
        size -= piece;
    }

    return state->ok;
}

std::string Sha256::finish()
{
    uint8_t digest[digestSize];

    if (CC_SHA256_Final (digest, &state->context) != 1 || ! state->ok)
        return {};

    return toHex (digest);
}
#else
// EVP picks the SHA extensions or the widest vector code that the processor has.
struct Sha256::State
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context != nullptr && EVP_DigestInit_ex (context, EVP_sha256(), nullptr) == 1;

    ~State() { EVP_MD_CTX_free (context); }
};

Sha256::Sha256()
    : state (new State())
{
}

Sha256::~Sha256() = default;

bool Sha256::update (const void* data, size_t size)
{
    state->ok = state->ok && EVP_DigestUpdate (state->context, data, size) == 1;
    return state->ok;
}

std::string Sha256::finish()
{
    uint8_t digest[digestSize];
    unsigned int digestLength = 0;

    if (! state->ok || EVP_DigestFinal_ex (state->context, digest, &digestLength) != 1 || digestLength != digestSize)
        return {};

    state->ok = false;
    return toHex (digest);
}
#endif

namespace
{
std::string digestOf (Reader& reader)
{
    if (! reader.isOpen())
        return {};

    Sha256 digest;

    if (! reader.readAll ([&digest] (const uint8_t* data, size_t size)
                          { return digest.update (data, size); }))
        return {};

    return digest.finish();
}
} // namespace

std::string sha256OfPath (const char* path)
{
    Reader reader (path);
    return digestOf (reader);
}

std::string sha256OfDescriptor (int fd)
{
    Reader reader (fd, false);
    return digestOf (reader);
}
} // namespace nativeInstaller
