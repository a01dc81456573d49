#include "NativeInstaller.h"
#include "FolderLocks.h"
#include "Locations.h"
#include "PayloadArchive.h"
#include "Recovery.h"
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
} // namespace

Result installPayload (const void* payload, size_t payloadSize, const juce::String& vst3FolderText, const RunOptions& options)
{
    auto report = [&options] (Step step, const juce::String& detail)
    {
        if (options.listener != nullptr)
            options.listener->stepStarted (step, detail);
    };

    // HOME, TMPDIR and the folder text are read and refused before anything is created anywhere.
    const auto locations = readLocations (vst3FolderText);

    if (! locations.has_value())
        return ruleFailure (Step::locations, "HOME, TMPDIR or the VST3 folder is not a usable absolute path", vst3FolderText);

    report (Step::locations, "VST3 folder " + locations->vst3Folder.getFullPathName() + ", home "
                                 + locations->home.getFullPathName() + ", temporary folder " + locations->temp.getFullPathName());

    if (! ownedByThisUser (locations->home))
        return ruleFailure (Step::locations,
                            "HOME belongs to another user: run the installer as that user (sudo -u <user> -H ...) or in their own session",
                            locations->home.getFullPathName(), FailureCause::other);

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

    // Every run that shares a target folder with this one waits here until this one has ended.
    const auto folders = transaction.targetFolders();
    juce::StringArray folderNames;

    for (const auto& folder : folders)
        folderNames.add (folder.getFullPathName());

    report (Step::lock, folderNames.joinIntoString (", "));
    LockWait wait;
    wait.boundMilliseconds = options.waitMilliseconds;
    wait.observer = options.observer;
    wait.listener = options.listener;
    const TargetLock lock (folders, wait);

    // Until the check is done, a stop signal ends the run with no target touched; after it, the signal
    // takes effect once the transaction has ended.
    if (! lock.isHeld())
        return lock.getResult();

    if (stopRequested())
        return stoppedBySignal (Step::lock);

    report (Step::recovery, {});
    if (auto r = recoverInterruptedRuns (transaction.targets(), locations->temp, stagingPrefix, stagingFolder); r.failed())
        return r;

    report (Step::check, {});

    if (auto r = transaction.checkTargets(); r.failed())
        return r;

    // The check only looks: a signal that came during it still finds every target untouched.
    if (stopRequested())
        return stoppedBySignal (Step::check);

    if (auto r = transaction.run(); r.failed())
        return r;

    transaction.commit();
    return {};
}
} // namespace nativeInstaller
