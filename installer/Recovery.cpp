#include "Recovery.h"
#include "PlatformFiles.h"
#include "FolderLocks.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nativeInstaller
{
namespace
{
constexpr int identifierLength = 32;

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    if (auto* listing = opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (const auto* entry = readdir (listing))
            names.add (juce::String::fromUTF8 (entry->d_name));

        closedir (listing);
    }

    names.sort (false);
    return names;
}

const char* pathOf (const juce::File& f)
{
    return f.getFullPathName().toRawUTF8();
}

void recoverTarget (const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    const auto name = target.getFileName();
    // A symbolic link counts as an item even when it dangles, and what cannot be looked at is left alone.
    bool present = platformFiles::kindOf (pathOf (target)) != platformFiles::Kind::absent;
    bool changed = false;

    for (const auto& child : namesIn (folder))
    {
        const auto sibling = folder.getChildFile (child);

        // The run died between moving the item aside and putting one in its place: the item aside is whole.
        if (! present && isRunName (child, name + ".old-"))
        {
            present = changed = platformFiles::renameItem (pathOf (sibling), pathOf (target));

            if (present)
                continue;
        }

        if (isRunName (child, name + ".new-") || isRunName (child, name + ".old-"))
            changed = platformFiles::removeItem (pathOf (sibling)) || changed;
    }

    if (changed)
        platformFiles::flushPath (pathOf (folder));
}

void removeDeadStaging (const juce::File& temp, const juce::String& prefix, const juce::File& ownStaging)
{
    for (const auto& child : namesIn (temp))
    {
        const auto folder = temp.getChildFile (child);

        if (! isRunName (child, prefix) || folder == ownStaging)
            continue;

        // The temporary folder may be shared: only this user's folders, and only those that no
        // live run (of this home or another) holds locked.
        const int descriptor = openFolderForLock (folder, false);

        if (descriptor < 0)
            continue;

        struct stat info;

        if (fstat (descriptor, &info) == 0 && info.st_uid == geteuid() && tryLock (descriptor))
            platformFiles::removeItem (pathOf (folder));

        close (descriptor);
    }
}
} // namespace

bool isRunName (const juce::String& name, const juce::String& stem)
{
    if (! name.startsWith (stem) || name.length() != stem.length() + identifierLength)
        return false;

    for (auto c : name.substring (stem.length()))
        if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;

    return true;
}

void recoverInterruptedRuns (const juce::Array<juce::File>& targets, const juce::File& temp,
                             const juce::String& stagingPrefix, const juce::File& ownStaging)
{
    for (const auto& target : targets)
        recoverTarget (target);

    removeDeadStaging (temp, stagingPrefix, ownStaging);
}
} // namespace nativeInstaller
