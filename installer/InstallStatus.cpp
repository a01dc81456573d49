#include "InstallStatus.h"
#include "FileDigest.h"
#include "FolderLocks.h"
#include "Folders.h"
#include "InstallItems.h"
#include "Locations.h"
#include "SafePath.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace nativeInstaller
{
namespace
{
const char* const itemNames[] = { "vst3", "au", "instructions", "notices" };
static_assert (std::size (itemNames) == (size_t) numInstallItems);

/** What the manifest says one item holds, by paths relative to the item. */
struct Expected
{
    std::unordered_map<std::string, std::string> files; // path -> SHA-256
    std::unordered_set<std::string> folders;
    std::unordered_set<std::string> executables;
};

/** Closes a descriptor on every way out. */
struct Descriptor
{
    explicit Descriptor (int opened)
        : fd (opened)
    {
    }

    ~Descriptor()
    {
        if (fd >= 0)
            close (fd);
    }

    const int fd;

    JUCE_DECLARE_NON_COPYABLE (Descriptor)
};

std::string joined (const std::string& folder, const char* name)
{
    return folder.empty() ? std::string (name) : folder + "/" + name;
}

/** The first way in which the regular file at name differs from what is expected of path. */
juce::String fileDifference (int folder, const char* name, const struct stat& seen, const std::string& path,
                             const Expected& expected)
{
    const auto wanted = expected.files.find (path);

    if (wanted == expected.files.end())
        return "not in this installer: " + juce::String (path);

    // Not through a link, and never blocking on what another user may have put in its place.
    const Descriptor file (openat (folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;

    if (file.fd < 0 || fstat (file.fd, &opened) != 0 || opened.st_ino != seen.st_ino || opened.st_dev != seen.st_dev)
        return "cannot be read: " + juce::String (path);

    if (sha256OfDescriptor (file.fd) != wanted->second)
        return "content differs: " + juce::String (path);

    if (expected.executables.count (path) != 0 && (opened.st_mode & 0111) != 0111)
        return "not executable: " + juce::String (path);

    return {};
}

/** Walks an open folder of an item by descriptors, never following a link; seen collects the
    listed files found. Only folders the manifest implies are entered, so the walk is as deep as
    the payload and no deeper. */
juce::String folderDifference (int folder, const std::string& relative, const Expected& expected,
                               std::unordered_set<std::string>& seen)
{
    std::vector<std::string> names;

    if (! platformFiles::listNamesAt (folder, names))
        return "cannot be read: " + juce::String (relative.empty() ? "." : relative);

    juce::String difference;

    for (const auto& name : names)
    {
        if (difference.isNotEmpty())
            break;

        const auto path = joined (relative, name.c_str());
        struct stat info;

        if (fstatat (folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            difference = "cannot be read: " + juce::String (path);
        else if (info.st_uid != geteuid())
            difference = "another user's: " + juce::String (path);
        else if (S_ISREG (info.st_mode))
        {
            difference = fileDifference (folder, name.c_str(), info, path, expected);

            if (difference.isEmpty())
                seen.insert (path);
        }
        else if (! S_ISDIR (info.st_mode))
            difference = "a link or special file: " + juce::String (path);
        else if (expected.folders.count (path) == 0)
            difference = "not in this installer: " + juce::String (path) + "/";
        else
        {
            const Descriptor child (platformFiles::openFolderAt (folder, name.c_str()));
            struct stat opened;

            if (child.fd < 0 || fstat (child.fd, &opened) != 0 || opened.st_ino != info.st_ino)
                difference = "cannot be read: " + juce::String (path);
            else
                difference = folderDifference (child.fd, path, expected, seen);
        }
    }

    return difference;
}

/** The state of one item at its target, inside the target's open folder. */
void inspect (int folder, const InstallItem& item, const Expected& expected, ItemStatus& status)
{
    struct stat info;

    if (fstatat (folder, item.targetName, &info, AT_SYMLINK_NOFOLLOW) != 0)
    {
        status.state = errno == ENOENT ? ItemState::missing : ItemState::changed;

        if (status.state == ItemState::changed)
            status.difference = "cannot be read";

        return;
    }

    status.state = ItemState::changed;

    if (info.st_uid != geteuid())
        status.difference = "another user's";
    else if (! item.isFolder)
    {
        if (! S_ISREG (info.st_mode))
            status.difference = "not a file";
        else
            status.difference = fileDifference (folder, item.targetName, info, item.targetName, expected);
    }
    else if (! S_ISDIR (info.st_mode))
        status.difference = "not a folder";
    else
    {
        const Descriptor root (platformFiles::openFolderAt (folder, item.targetName));
        struct stat opened;
        std::unordered_set<std::string> seen;

        if (root.fd < 0 || fstat (root.fd, &opened) != 0 || opened.st_ino != info.st_ino)
            status.difference = "cannot be read";
        else
            status.difference = folderDifference (root.fd, {}, expected, seen);

        if (status.difference.isEmpty())
            for (const auto& file : expected.files)
                if (seen.count (file.first) == 0)
                {
                    status.difference = "missing: " + juce::String (file.first);
                    break;
                }
    }

    if (status.difference.isEmpty())
        status.state = ItemState::intact;
}

juce::String parentOf (const juce::String& path)
{
    return path.containsChar ('/') ? path.upToLastOccurrenceOf ("/", false, false) : juce::String();
}

/** The manifest, read from the archive in memory: the version and what each item holds. */
Result readManifest (const void* payload, size_t payloadSize, juce::String& version, std::vector<Expected>& items)
{
    auto damaged = [] (const juce::String& rule)
    { return payloadFailure (Step::manifest, rule); };

    if (payload == nullptr)
        return damaged ("no payload");

    juce::ZipFile zip (new juce::MemoryInputStream (payload, payloadSize, false), true);
    const auto index = zip.getIndexOfFileName ("manifest.json");

    if (index < 0)
        return damaged ("no manifest.json");

    std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (index));

    if (stream == nullptr)
        return damaged ("manifest.json cannot be read");

    const auto manifest = juce::JSON::parse (stream->readEntireStreamAsString());
    version = manifest["version"].toString();
    const auto* files = manifest["files"].getArray();

    if (version.isEmpty() || files == nullptr)
        return damaged ("manifest.json holds no version or no files");

    items.assign ((size_t) numInstallItems, {});

    for (const auto& file : *files)
    {
        const auto path = file["path"].toString();
        const auto sha256 = file["sha256"].toString();
        const auto owner = itemOf (path);

        if (! safePath (path) || owner < 0 || sha256.length() != 64)
            return damaged ("a manifest record breaks the payload's rules: " + path);

        const auto& item = installItems[owner];
        auto& expected = items[(size_t) owner];
        const auto relative = item.isFolder ? path.substring (juce::String (item.source).length() + 1) : juce::String (item.targetName);
        expected.files[relative.toStdString()] = sha256.toStdString();

        if (isExecutablePath (path))
            expected.executables.insert (relative.toStdString());

        for (auto folder = parentOf (relative); folder.isNotEmpty(); folder = parentOf (folder))
            expected.folders.insert (folder.toStdString());
    }

    return {};
}

const char* nameOf (ItemState state)
{
    switch (state)
    {
        case ItemState::intact:
            return "intact";
        case ItemState::missing:
            return "missing";
        case ItemState::changed:
            break;
    }

    return "changed";
}
} // namespace

int InstallStatus::exitStatus() const
{
    if (result.failed() || items.size() != (size_t) numInstallItems)
        return 3;

    auto all = [this] (ItemState state)
    { return std::all_of (items.begin(), items.end(), [state] (const ItemStatus& i)
                          { return i.state == state; }); };

    if (all (ItemState::intact))
        return 0;

    return all (ItemState::missing) ? 1 : 4;
}

juce::String InstallStatus::toJson() const
{
    juce::Array<juce::var> list;

    for (const auto& item : items)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("item", item.name);
        object->setProperty ("path", item.path.getFullPathName());
        object->setProperty ("state", nameOf (item.state));

        if (item.difference.isNotEmpty())
            object->setProperty ("difference", item.difference);

        list.add (juce::var (object));
    }

    auto* answer = new juce::DynamicObject();
    answer->setProperty ("version", version);
    answer->setProperty ("status", exitStatus());
    answer->setProperty ("items", list);

    if (result.failed())
        answer->setProperty ("error", result.getFailure().describe());

    return juce::JSON::toString (juce::var (answer), true);
}

InstallStatus installedStatus (const void* payload, size_t payloadSize, const juce::String& vst3FolderText,
                               const RunOptions& options)
{
    InstallStatus status;

    std::vector<Expected> expected;

    if (auto r = readManifest (payload, payloadSize, status.version, expected); r.failed())
    {
        status.result = r;
        return status;
    }

    const auto locations = readLocations (vst3FolderText);

    if (! locations.has_value())
    {
        status.result = ruleFailure (Step::locations, "HOME, TMPDIR or the VST3 folder is not a usable absolute path",
                                     vst3FolderText);
        return status;
    }

    juce::Array<juce::File> folders;

    for (const auto& item : installItems)
        folders.addIfNotAlreadyThere (targetFolderOf (item.folder, *locations));

    // A run that holds a target folder is waited for, as an install waits; a folder that is not
    // there is neither made nor locked.
    LockWait wait;
    wait.boundMilliseconds = options.waitMilliseconds;
    wait.observer = options.observer;
    wait.listener = options.listener;
    const TargetLock lock (folders, wait, TargetLock::existingOnly);

    if (! lock.isHeld())
    {
        status.result = lock.getResult();
        return status;
    }

    for (int i = 0; i < numInstallItems; ++i)
    {
        const auto& item = installItems[i];
        ItemStatus itemStatus;
        itemStatus.name = itemNames[i];
        itemStatus.path = targetOf (item, *locations);
        const Descriptor folder (open (targetFolderOf (item.folder, *locations).getFullPathName().toRawUTF8(),
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC));

        if (folder.fd >= 0)
            inspect (folder.fd, item, expected[(size_t) i], itemStatus);
        else if (errno != ENOENT)
        {
            itemStatus.state = ItemState::changed;
            itemStatus.difference = "its folder cannot be read";
        }

        status.items.push_back (itemStatus);
    }

    return status;
}
} // namespace nativeInstaller
