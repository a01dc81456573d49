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
constexpr size_t digestSize = 32;

/** Owns a descriptor and a read buffer. The buffer is per call (concurrent digests need no locking) and on
    the heap (a secondary thread's stack on macOS is 512 KiB). */
struct Reader
{
    // O_NONBLOCK: opening a FIFO put in a file's place must not wait for a writer. Only regular files
    // are read; on them the flag changes nothing.
    explicit Reader (const char* path)
        : fd (::open (path, O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
        struct stat info;

        if (fd >= 0 && (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode)))
        {
            ::close (fd);
            fd = -1;
        }

        if (fd >= 0)
            buffer.resize (readSize);
    }

    ~Reader()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isOpen() const noexcept { return fd >= 0; }

    /** Calls consume for each piece until the end; false when a read fails or consume refuses a piece.
        A failed read is not retried: the caller then reports no digest, which fails the install. */
    template <typename Consume>
    bool readAll (Consume&& consume)
    {
        auto* data = reinterpret_cast<uint8_t*> (&buffer[0]);

        for (;;)
        {
            const auto numRead = ::read (fd, data, readSize);

            if (numRead == 0)
                return true;

            if (numRead < 0 || ! consume (data, (size_t) numRead))
                return false;
        }
    }

    int fd;
    std::string buffer;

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

std::string sha256OfPath (const char* path)
{
    Reader reader (path);

    if (! reader.isOpen())
        return {};

    uint8_t digest[digestSize];

#if defined(__APPLE__)
    // Uses the processor's SHA instructions where there are any.
    CC_SHA256_CTX context;
    CC_SHA256_Init (&context);

    const auto ok = reader.readAll ([&context] (const uint8_t* data, size_t size)
                                    {
        CC_SHA256_Update (&context, data, (CC_LONG) size);
        return true; });

    CC_SHA256_Final (digest, &context);

    if (! ok)
        return {};
#else
    // EVP picks the SHA extensions or the widest vector code that the processor has.
    auto* context = EVP_MD_CTX_new();

    if (context == nullptr)
        return {};

    unsigned int digestLength = 0;
    auto ok = EVP_DigestInit_ex (context, EVP_sha256(), nullptr) == 1;

    ok = ok && reader.readAll ([context] (const uint8_t* data, size_t size)
                               { return EVP_DigestUpdate (context, data, size) == 1; });
    ok = ok && EVP_DigestFinal_ex (context, digest, &digestLength) == 1 && digestLength == digestSize;
    EVP_MD_CTX_free (context);

    if (! ok)
        return {};
#endif

    return toHex (digest);
}
} // namespace nativeInstaller
