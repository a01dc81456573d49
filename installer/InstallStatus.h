#pragma once

#include "Failure.h"
#include "NativeInstaller.h"

#include <juce_core/juce_core.h>
#include <vector>

namespace nativeInstaller
{
/** What lies at one of the four targets, against the payload the installer carries. */
enum class ItemState
{
    intact,  // every listed file with its digest, nothing else, the executables executable
    missing, // nothing at the target
    changed  // something else: damaged, another version, another kind or another user's
};

struct ItemStatus
{
    /** "vst3", "au", "instructions" or "notices". */
    juce::String name;
    juce::File path;
    ItemState state = ItemState::missing;
    /** For a changed item, the first difference found, with its path inside the item. */
    juce::String difference;
};

/** The answer of a status query: the payload's version and the state of each item. */
struct InstallStatus
{
    juce::String version;
    std::vector<ItemStatus> items;
    /** A failure when the query itself could not be answered (an unusable folder, the wait for
        another installation past its bound, a damaged payload). */
    Result result;

    /** 0 when all four items are intact, 1 when none is there, 4 for anything between, and 3 when
        the query could not be answered. */
    int exitStatus() const;

    /** One line of JSON, without the line break. */
    juce::String toJson() const;
};

/** Compares the four items with the payload's manifest, changing nothing: no folder is made, no
    dead run recovered. Waits, as an install does, for a run that holds a target folder. */
InstallStatus installedStatus (const void* payload, size_t payloadSize, const juce::String& vst3Folder,
                               const RunOptions& options = {});

/** The same against the embedded payload. */
InstallStatus installedStatus (const juce::String& vst3Folder, const RunOptions& options = {});
} // namespace nativeInstaller
