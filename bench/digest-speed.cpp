// Throughput of the installer's file digest: hashes one file several times and prints MB/s.
// Usage: digest-speed <file> [rounds]
#include "installer/FileDigest.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <file> [rounds]\n", argv[0]);
        return 2;
    }

    const juce::File file (juce::String::fromUTF8 (argv[1]));
    const auto rounds = argc > 2 ? std::atoi (argv[2]) : 5;
    const auto megabytes = (double) file.getSize() / 1.0e6;
    double best = 1.0e30;
    juce::String digest;

    // The first pass warms the page cache; the best of the rest is the figure.
    for (int i = 0; i <= rounds; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        digest = nativeInstaller::sha256OfFile (file);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

        if (i > 0 && seconds.count() < best)
            best = seconds.count();
    }

    std::printf ("%s  %.1f MB  best of %d: %.1f ms  %.0f MB/s\n", digest.toRawUTF8(), megabytes, rounds, best * 1000.0, megabytes / best);
    return digest.isEmpty() ? 1 : 0;
}
