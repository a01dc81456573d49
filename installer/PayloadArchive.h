#pragma once

#include "Failure.h"
#include "Inflater.h"

#include <juce_core/juce_core.h>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nativeInstaller
{
/** One file the manifest lists, with the digest it gives. */
struct ListedFile
{
    juce::String path;
    juce::String sha256;
};

/** The payload archive, read where it lies: its entry rules, where each entry's bytes are, the
    extraction into a staging folder and the manifest's checks. Each step fails with the rule that
    the payload broke, before anything outside staging is touched. */
class PayloadArchive
{
public:
    PayloadArchive (const void* payload, size_t payloadSize);

    /** Every entry's name and recorded size, and each entry's records in the archive. */
    Result checkEntries();

    /** Writes every entry into the open staging folder as a regular file, taking each one's SHA-256
        on the way; shouldStop is asked between entries. stagingPath names the folder in failures. */
    Result extractTo (int stagingFolder, const juce::File& stagingPath, const std::function<bool()>& shouldStop);

    /** The extracted manifest against the archive: on success, the files it lists. */
    Result checkManifest (int stagingFolder, std::vector<ListedFile>& files) const;

    int getNumEntries() const { return zip.getNumEntries(); }

private:
    const uint8_t* bytes;
    size_t size;
    juce::ZipFile zip;
    // Looked up once per entry and per listed path: a search of a list would cost n squared.
    std::unordered_set<juce::String> entryNames;
    std::vector<EntryBytes> located;
    std::unordered_map<juce::String, std::string> digests;

    JUCE_DECLARE_NON_COPYABLE (PayloadArchive)
};
} // namespace nativeInstaller
