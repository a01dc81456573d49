#pragma once

#include "Locations.h"

#include <juce_core/juce_core.h>

namespace nativeInstaller
{
/** The folder an item's target lies in. */
enum class TargetFolder
{
    vst3,       // the folder the caller names
    components, // ~/Library/Audio/Plug-Ins/Components
    support     // ~/Library/Application Support/SENVAR/TORVEL QUENIX Lite
};

/** One of the four items a run installs, as one whole: everything about it is read from here,
    by the manifest checks, the plan and the verification alike. */
struct InstallItem
{
    /** The item's path in the archive: a folder whose entries all start with it and a "/", or
        one file entry of exactly this name. */
    const char* source;
    bool isFolder;
    TargetFolder folder;
    const char* targetName;
    /** The plug-in executable inside a bundle, relative to the bundle, or null. */
    const char* executable;
};

/** In the order the transaction places them. A later target may lie inside an earlier one's
    folder (a VST3 folder chosen inside the instructions), so rollback walks them backwards. */
inline constexpr InstallItem installItems[] = {
    { "VST3/Torvel Quenix Lite.vst3", true, TargetFolder::vst3, "Torvel Quenix Lite.vst3", "Contents/MacOS/Torvel Quenix Lite" },
    { "AU/Torvel Quenix Lite.component", true, TargetFolder::components, "Torvel Quenix Lite.component", "Contents/MacOS/Torvel Quenix Lite" },
    { "Documents/Instructions", true, TargetFolder::support, "Instructions", nullptr },
    { "Documents/THIRD_PARTY_NOTICES.txt", false, TargetFolder::support, "THIRD_PARTY_NOTICES.txt", nullptr },
};

inline constexpr int numInstallItems = (int) std::size (installItems);

/** The item an archive path belongs to, or -1 for a path outside all four. */
inline int itemOf (const juce::String& path)
{
    for (int i = 0; i < numInstallItems; ++i)
    {
        const juce::String source (installItems[i].source);

        if (installItems[i].isFolder ? path.startsWith (source + "/") : path == source)
            return i;
    }

    return -1;
}

/** The folder that holds the targets of one kind. */
inline juce::File targetFolderOf (TargetFolder folder, const Locations& locations)
{
    switch (folder)
    {
        case TargetFolder::vst3:
            return locations.vst3Folder;
        case TargetFolder::components:
            return locations.home.getChildFile ("Library/Audio/Plug-Ins/Components");
        case TargetFolder::support:
            break;
    }

    return locations.home.getChildFile ("Library/Application Support/SENVAR/TORVEL QUENIX Lite");
}

inline juce::File targetOf (const InstallItem& item, const Locations& locations)
{
    return targetFolderOf (item.folder, locations).getChildFile (item.targetName);
}

/** Where an archive path of an item lies once installed. */
inline juce::File installedFileOf (const InstallItem& item, const juce::String& path, const Locations& locations)
{
    const auto target = targetOf (item, locations);
    return item.isFolder ? target.getChildFile (path.substring (juce::String (item.source).length() + 1)) : target;
}

/** True for the archive path of a plug-in executable. */
inline bool isExecutablePath (const juce::String& path)
{
    const auto index = itemOf (path);
    return index >= 0 && installItems[index].executable != nullptr
           && path == juce::String (installItems[index].source) + "/" + installItems[index].executable;
}
} // namespace nativeInstaller
