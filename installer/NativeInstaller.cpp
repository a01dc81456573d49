#include "NativeInstaller.h"
#include "FileDigest.h"
#include "HeldSignals.h"
#include "Recovery.h"
#include "SafePath.h"
#include "TransactionLock.h"

#include <InstallerData.h>

namespace nativeInstaller
{
namespace
{
const juce::String stagingPrefix ("SENVAR-Native-");
const juce::String manifestName ("manifest.json");
const juce::String vst3Bundle ("VST3/Torvel Quenix Lite.vst3");
const juce::String auBundle ("AU/Torvel Quenix Lite.component");
const juce::String instructions ("Documents/Instructions");
const juce::String notices ("Documents/THIRD_PARTY_NOTICES.txt");
const juce::String executable ("/Contents/MacOS/Torvel Quenix Lite");
constexpr juce::int64 maxEntrySize = 200000000;

struct Change
{
    juce::File source, target, newSibling, oldSibling;
    bool movedAside = false;
    bool placed = false;
};

/** Deletes the staging folder on every way out of a run. */
struct Cleanup
{
    explicit Cleanup (const juce::File& folder)
        : stagingFolder (folder)
    {
    }

    ~Cleanup()
    {
        try
        {
            stagingFolder.deleteRecursively (false);
        }
        catch (...)
        {
        }
    }

    const juce::File stagingFolder;

    JUCE_DECLARE_NON_COPYABLE (Cleanup)
};

juce::String identifier()
{
    return juce::Uuid().toString();
}

bool verifyDigest (const juce::File& file, const juce::String& expected)
{
    // An unreadable file gives an empty digest, which never equals a manifest's 64 digits.
    return sha256OfFile (file) == expected;
}

bool inGroup (const juce::String& path)
{
    return path.startsWith (vst3Bundle + "/")
           || path.startsWith (instructions + "/")
           || path == notices
           || path.startsWith (auBundle + "/");
}

bool copyItem (const juce::File& source, const juce::File& destination)
{
    return source.isDirectory() ? source.copyDirectoryTo (destination)
                                : source.copyFileTo (destination);
}

void rollback (juce::Array<Change>& changes)
{
    for (int i = changes.size(); --i >= 0;)
    {
        auto& change = changes.getReference (i);

        if (change.placed)
            change.target.deleteRecursively (false);

        if (change.movedAside)
            change.oldSibling.moveFileTo (change.target);

        change.newSibling.deleteRecursively (false);
    }
}

/** Steps 1 to 3 of the transaction; false at the first failure, leaving the flags as they are. */
bool prepare (juce::Array<Change>& changes, const juce::File& home)
{
    for (auto& change : changes)
        if (! change.source.exists()
            || change.target == home
            || ! change.target.getParentDirectory().createDirectory().wasOk()
            || ! copyItem (change.source, change.newSibling))
            return false;

    return true;
}

bool swap (juce::Array<Change>& changes)
{
    for (auto& change : changes)
    {
        if (change.target.exists())
        {
            if (! change.target.moveFileTo (change.oldSibling))
                return false;

            change.movedAside = true;
        }

        if (! change.newSibling.moveFileTo (change.target))
            return false;

        change.placed = true;
    }

    return true;
}
} // namespace

bool installPayload (const void* payload, size_t payloadSize, const juce::String& vst3FolderText)
{
    if (payload == nullptr || ! juce::File::isAbsolutePath (vst3FolderText))
        return false;

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);

    // An unset or relative HOME or TMPDIR would otherwise resolve against the working folder.
    if (! juce::File::isAbsolutePath (home.getFullPathName()) || ! home.isDirectory()
        || ! juce::File::isAbsolutePath (temp.getFullPathName()))
        return false;

    if (stopRequested())
        return false;

    // Locked while this run lives, so that another run's recovery can tell it from a dead run's.
    const LiveFolder staging (temp, stagingPrefix);
    const auto stagingFolder = staging.getFile();

    if (stagingFolder == juce::File())
        return false;

    const Cleanup cleanup (stagingFolder);

    // The archive is read where it lies; the ZipFile owns the stream.
    juce::ZipFile zip (new juce::MemoryInputStream (payload, payloadSize, false), true);
    const auto numEntries = zip.getNumEntries();

    if (numEntries < 2)
        return false;

    juce::StringArray entryNames;

    for (int i = 0; i < numEntries; ++i)
    {
        const auto* entry = zip.getEntry (i);

        if (entry == nullptr
            || ! safePath (entry->filename)
            || entryNames.contains (entry->filename)
            || entry->uncompressedSize > maxEntrySize)
            return false;

        entryNames.add (entry->filename);
    }

    if (! entryNames.contains (manifestName))
        return false;

    if (zip.uncompressTo (stagingFolder, true).failed())
        return false;

    // The extraction's own result is not trusted (short writes pass, CRCs are not checked):
    // every digest is checked against the manifest before anything outside staging is touched.
    const auto manifest = juce::JSON::parse (stagingFolder.getChildFile (manifestName).loadFileAsString());

    if (manifest["platform"].toString() != "macos" || manifest["version"].toString() != INSTALLER_VERSION)
        return false;

    const auto* files = manifest["files"].getArray(); // null unless it is an array

    if (files == nullptr || files->size() + 1 != numEntries)
        return false;

    juce::StringArray listedPaths;

    for (const auto& file : *files)
    {
        const auto path = file["path"].toString();
        const auto digest = file["sha256"].toString();

        if (! safePath (path)
            || ! entryNames.contains (path)
            || listedPaths.contains (path)
            || digest.length() != 64
            || ! inGroup (path)
            || ! verifyDigest (stagingFolder.getChildFile (path), digest))
            return false;

        listedPaths.add (path);
    }

    const auto runId = identifier();
    const juce::File vst3Folder (vst3FolderText);
    const auto componentTarget = home.getChildFile ("Library/Audio/Plug-Ins/Components/Torvel Quenix Lite.component");
    const auto supportFolder = home.getChildFile ("Library/Application Support/SENVAR/TORVEL QUENIX Lite");

    juce::Array<Change> changes;

    auto addChange = [&] (const juce::String& relativePath, const juce::File& target)
    {
        Change change;
        change.source = stagingFolder.getChildFile (relativePath);
        change.target = target;
        change.newSibling = target.getSiblingFile (target.getFileName() + ".new-" + runId);
        change.oldSibling = target.getSiblingFile (target.getFileName() + ".old-" + runId);
        changes.add (change);
    };

    addChange (vst3Bundle, vst3Folder.getChildFile ("Torvel Quenix Lite.vst3"));
    addChange (auBundle, componentTarget);
    addChange (instructions, supportFolder.getChildFile ("Instructions"));
    addChange (notices, supportFolder.getChildFile ("THIRD_PARTY_NOTICES.txt"));

    if (stopRequested())
        return false;

    // Every run that shares a target folder with this one waits here until this one has ended.
    const TargetLock lock ({ vst3Folder, componentTarget.getParentDirectory(), supportFolder });

    // The last moment at which a stop signal ends the run with no target touched; from here on
    // it takes effect once the transaction has ended.
    if (! lock.isHeld() || stopRequested())
        return false;

    juce::Array<juce::File> targets;

    for (const auto& change : changes)
        targets.add (change.target);

    recoverInterruptedRuns (targets, temp, stagingPrefix, stagingFolder);

    auto installedFile = [&] (const juce::String& path)
    {
        if (path.startsWith ("VST3/"))
            return vst3Folder.getChildFile (path.substring (5));

        if (path.startsWith ("AU/"))
            return componentTarget.getParentDirectory().getChildFile (path.substring (3));

        return supportFolder.getChildFile (path.substring (10));
    };

    auto verifyInstalled = [&]
    {
        for (const auto& file : *files)
        {
            const auto path = file["path"].toString();
            const auto installed = installedFile (path);

            if (! verifyDigest (installed, file["sha256"].toString()))
                return false;

            if ((path == vst3Bundle + executable || path == auBundle + executable)
                && ! installed.setExecutePermission (true))
                return false;
        }

        return true;
    };

    try
    {
        if (! prepare (changes, home) || ! swap (changes) || ! verifyInstalled())
        {
            rollback (changes);
            return false;
        }
    }
    catch (...)
    {
        // Half-swapped targets must go back even when something throws.
        rollback (changes);
        return false;
    }

    for (const auto& change : changes)
        if (change.movedAside)
            change.oldSibling.deleteRecursively (false);

    return true;
}

bool install (const juce::String& vst3Folder)
{
    return installPayload (InstallerData::backend_exe, (size_t) InstallerData::backend_exeSize, vst3Folder);
}
} // namespace nativeInstaller
