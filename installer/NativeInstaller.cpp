#include "NativeInstaller.h"
#include "FolderLocks.h"
#include "Locations.h"
#include "PayloadArchive.h"
#include "Recovery.h"
#include "Removal.h"
#include "StopSignals.h"
#include "Transaction.h"

namespace nativeInstaller
{
namespace
{
const juce::String stagingPrefix ("SENVAR-Native-");

/** Deletes the staging folder on every way out of a run. */
struct Cleanup
{
    explicit Cleanup (const LiveFolder& folder)
        : staging (folder)
    {
    }

    ~Cleanup()
    {
        try
        {
            staging.remove();
        }
        catch (...)
        {
        }
    }

    const LiveFolder& staging;

    JUCE_DECLARE_NON_COPYABLE (Cleanup)
};

Failure stoppedBySignal (Step step)
{
    return ruleFailure (step, "stopped by a signal");
}

void report (const RunOptions& options, Step step, const juce::String& detail)
{
    if (options.listener != nullptr)
        options.listener->stepStarted (step, detail);
}

/** HOME, TMPDIR and the folder text, read and refused before anything is created anywhere. */
Result readUsableLocations (const juce::String& vst3FolderText, const RunOptions& options, std::optional<Locations>& locations)
{
    locations = readLocations (vst3FolderText);

    if (! locations.has_value())
        return ruleFailure (Step::locations, "HOME, TMPDIR or the VST3 folder is not a usable absolute path", vst3FolderText);

    report (options, Step::locations, "VST3 folder " + locations->vst3Folder.getFullPathName() + ", home "
                                          + locations->home.getFullPathName() + ", temporary folder " + locations->temp.getFullPathName());

    if (! ownedByThisUser (locations->home))
        return ruleFailure (Step::locations,
                            "HOME belongs to another user: run the installer as that user (sudo -u <user> -H ...) or in their own session",
                            locations->home.getFullPathName(), FailureCause::other);

    return {};
}

/** Every run that shares a target folder with this one waits here until this one has ended; then
    what dead runs left is finished or undone, and the targets are checked. A stop signal until the
    check is done ends the run with no target touched. */
Result lockRecoverAndCheck (const juce::Array<juce::File>& folders, const juce::Array<juce::File>& targets,
                            const Locations& locations, const juce::File& ownStaging, const RunOptions& options,
                            std::unique_ptr<TargetLock>& lock)
{
    juce::StringArray folderNames;

    for (const auto& folder : folders)
        folderNames.add (folder.getFullPathName());

    report (options, Step::lock, folderNames.joinIntoString (", "));
    LockWait wait;
    wait.boundMilliseconds = options.waitMilliseconds;
    wait.observer = options.observer;
    wait.listener = options.listener;
    lock = std::make_unique<TargetLock> (folders, wait);

    if (! lock->isHeld())
        return lock->getResult();

    if (stopRequested())
        return stoppedBySignal (Step::lock);

    report (options, Step::recovery, {});

    if (auto r = recoverInterruptedRuns (targets, locations.temp, stagingPrefix, ownStaging); r.failed())
        return r;

    report (options, Step::check, {});

    if (auto r = checkReplaceable (targets, locations.home); r.failed())
        return r;

    // The check only looks: a signal that came during it still finds every target untouched.
    if (stopRequested())
        return stoppedBySignal (Step::check);

    return {};
}
} // namespace

Result installPayload (const void* payload, size_t payloadSize, const juce::String& vst3FolderText, const RunOptions& options)
{
    auto report = [&options] (Step step, const juce::String& detail)
    { nativeInstaller::report (options, step, detail); };

    std::optional<Locations> locations;

    if (auto r = readUsableLocations (vst3FolderText, options, locations); r.failed())
        return r;

    if (payload == nullptr)
        return payloadFailure (Step::archive, "no payload");

    if (stopRequested())
        return stoppedBySignal (Step::staging);

    // Locked while this run lives, so that another run's recovery can tell it from a dead run's.
    const LiveFolder staging (locations->temp, stagingPrefix);
    const auto stagingFolder = staging.getFile();

    if (stagingFolder == juce::File())
        return systemFailure (Step::staging, "make staging folder in", locations->temp.getFullPathName());

    const Cleanup cleanup (staging);
    report (Step::staging, stagingFolder.getFullPathName());
    PayloadArchive archive (payload, payloadSize);

    report (Step::archive, juce::String (archive.getNumEntries()) + " entries");

    if (auto r = archive.checkEntries(); r.failed())
        return r;

    report (Step::extraction, {});

    if (auto r = archive.extractTo (staging.getDescriptor(), stagingFolder, []
                                    { return stopRequested(); });
        r.failed())
        return r;

    report (Step::manifest, {});
    std::vector<ListedFile> files;

    if (auto r = archive.checkManifest (staging.getDescriptor(), files); r.failed())
        return r;

    Transaction transaction (staging, *locations, files, options.listener);

    if (stopRequested())
        return stoppedBySignal (Step::lock);

    std::unique_ptr<TargetLock> lock;

    if (auto r = lockRecoverAndCheck (transaction.targetFolders(), transaction.targets(), *locations, stagingFolder, options, lock);
        r.failed())
        return r;

    if (auto r = transaction.run(); r.failed())
        return r;

    transaction.commit();
    return {};
}

Result uninstall (const juce::String& vst3FolderText, const RunOptions& options)
{
    std::optional<Locations> locations;

    if (auto r = readUsableLocations (vst3FolderText, options, locations); r.failed())
        return r;

    if (stopRequested())
        return stoppedBySignal (Step::lock);

    Removal removal (*locations, options.listener);
    std::unique_ptr<TargetLock> lock;

    if (auto r = lockRecoverAndCheck (removal.targetFolders(), removal.targets(), *locations, {}, options, lock); r.failed())
        return r;

    if (auto r = removal.run(); r.failed())
        return r;

    removal.commit();
    return {};
}
} // namespace nativeInstaller
