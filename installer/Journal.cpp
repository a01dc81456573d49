#include "Journal.h"

#include <cerrno>
#include <unistd.h>

namespace nativeInstaller
{
const juce::String journalStem ("Torvel Quenix Lite.journal-");
const juce::String journalTempSuffix (".tmp");

namespace
{
constexpr size_t maxJournalSize = 1 << 20;
const juce::String formatName ("TORVEL QUENIX LITE install journal 1");

const char* pathOf (const juce::File& f)
{
    return f.getFullPathName().toRawUTF8();
}

bool writeCopy (const juce::File& folder, const JournalRecord& record)
{
    const int fd = platformFiles::openFolder (pathOf (folder));

    if (fd < 0)
        return false;

    const auto name = journalName (record.runId);
    const auto text = record.toText();
    const bool written = platformFiles::replaceFileAt (fd, name.toRawUTF8(), (name + journalTempSuffix).toRawUTF8(),
                                                       text.toRawUTF8(), text.getNumBytesAsUTF8());
    platformFiles::closeFile (fd);
    return written;
}

/** The folders of a run, each open for as long as this lives; fd is -1 for one that could not be. */
struct OpenFolders
{
    explicit OpenFolders (const juce::Array<juce::File>& list)
        : folders (list)
    {
        for (const auto& folder : folders)
        {
            fds.push_back (platformFiles::openFolder (pathOf (folder)));
            errors.push_back (errno);
        }
    }

    ~OpenFolders()
    {
        for (auto fd : fds)
            if (fd >= 0)
                platformFiles::closeFile (fd);
    }

    const juce::Array<juce::File> folders;
    std::vector<int> fds, errors;

    JUCE_DECLARE_NON_COPYABLE (OpenFolders)
};

/** Deletes a copy and its leftover temporary file; true when neither is left (or the folder is gone). */
bool removeCopy (const OpenFolders& open, int index, const juce::String& runId, bool temporaryOnly)
{
    if (open.fds[(size_t) index] < 0)
        return open.errors[(size_t) index] == ENOENT;

    const int fd = open.fds[(size_t) index];
    const auto name = journalName (runId);
    return platformFiles::removeAt (fd, (name + journalTempSuffix).toRawUTF8())
           && (temporaryOnly || platformFiles::removeAt (fd, name.toRawUTF8()));
}

juce::var identityToVar (const platformFiles::Identity& identity)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("kind", (int) identity.kind);
    object->setProperty ("device", juce::String ((juce::uint64) identity.device));
    object->setProperty ("inode", juce::String ((juce::uint64) identity.inode));
    object->setProperty ("owner", juce::String ((juce::uint64) identity.owner));
    return juce::var (object);
}

platformFiles::Identity identityFromVar (const juce::var& value)
{
    platformFiles::Identity identity;
    identity.kind = (platformFiles::Kind) (int) value["kind"];
    identity.device = (dev_t) value["device"].toString().getLargeIntValue();
    identity.inode = (ino_t) value["inode"].toString().getLargeIntValue();
    identity.owner = (uid_t) value["owner"].toString().getLargeIntValue();
    return identity;
}
} // namespace

juce::String journalName (const juce::String& runId)
{
    return journalStem + runId;
}

JournalRecord JournalRecord::plan (const juce::String& runId, const juce::Array<juce::File>& targets)
{
    JournalRecord record;
    record.runId = runId;

    for (const auto& target : targets)
    {
        JournalTarget entry;
        entry.target = target;
        const int fd = platformFiles::openFolder (pathOf (target.getParentDirectory()));

        if (fd >= 0)
        {
            entry.earlier = platformFiles::identityAt (fd, target.getFileName().toRawUTF8());
            platformFiles::closeFile (fd);
        }

        record.targets.push_back (entry);
    }

    return record;
}

juce::Array<juce::File> JournalRecord::folders() const
{
    juce::Array<juce::File> result;

    for (const auto& entry : targets)
        result.addIfNotAlreadyThere (entry.target.getParentDirectory());

    return result;
}

juce::String JournalRecord::toText() const
{
    juce::Array<juce::var> list;

    for (const auto& entry : targets)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("path", entry.target.getFullPathName());
        object->setProperty ("earlier", identityToVar (entry.earlier));
        list.add (juce::var (object));
    }

    auto* object = new juce::DynamicObject();
    object->setProperty ("format", formatName);
    object->setProperty ("run", runId);
    object->setProperty ("targets", list);
    object->setProperty ("committed", committed);
    return juce::JSON::toString (juce::var (object), true) + "\n";
}

std::optional<JournalRecord> JournalRecord::fromText (const juce::String& text)
{
    const auto value = juce::JSON::parse (text);
    const auto* list = value["targets"].getArray();

    if (value["format"].toString() != formatName || list == nullptr || list->isEmpty()
        || ! value["committed"].isBool())
        return std::nullopt;

    JournalRecord record;
    record.runId = value["run"].toString();
    record.committed = (bool) value["committed"];

    for (const auto& item : *list)
    {
        const auto path = item["path"].toString();

        if (! path.startsWithChar ('/'))
            return std::nullopt;

        record.targets.push_back ({ juce::File (path), identityFromVar (item["earlier"]) });
    }

    return record;
}

bool writeJournal (const JournalRecord& record)
{
    const OpenFolders open (record.folders());
    const auto name = journalName (record.runId);
    const auto temporaryName = name + journalTempSuffix;
    const auto text = record.toText();
    platformFiles::FlushBatch copies (false), folders (false);

    for (int i = 0; i < open.folders.size(); ++i)
    {
        if (open.fds[(size_t) i] < 0
            || ! platformFiles::writeFileAt (open.fds[(size_t) i], temporaryName.toRawUTF8(), text.toRawUTF8(), text.getNumBytesAsUTF8()))
            return false;

        copies.add (pathOf (open.folders[i].getChildFile (temporaryName)));
        folders.add (pathOf (open.folders[i]));
    }

    // Every copy's bytes before any name points at them: a copy under its name is always whole.
    if (! copies.flushAll())
        return false;

    for (int i = 0; i < open.folders.size(); ++i)
        if (! platformFiles::renameAt (open.fds[(size_t) i], temporaryName.toRawUTF8(), name.toRawUTF8()))
            return false;

    // Every copy's name, before the run changes anything beside a target.
    return folders.flushAll();
}

bool commitJournal (JournalRecord& record)
{
    record.committed = true;
    return writeCopy (record.folders().getFirst(), record);
}

bool removeJournal (const JournalRecord& record)
{
    const OpenFolders open (record.folders());
    platformFiles::FlushBatch folders (false);
    bool removed = true;

    for (int i = open.folders.size(); --i >= 0;)
    {
        removed = removeCopy (open, i, record.runId, i == 0) && removed;

        if (open.fds[(size_t) i] >= 0)
            folders.add (pathOf (open.folders[i]));
    }

    // What was deleted before (the run's siblings, the other copies) is gone for good before the copy
    // that says whether the run committed goes: never an .old- copy or a stale copy without it.
    if (! removed || ! folders.flushAll())
        return false;

    if (! removeCopy (open, 0, record.runId, false))
        return false;

    // A committed copy that a crash brings back only makes a later run delete this run's own names,
    // none left; one that had not committed would make it remove items placed since where none were.
    return record.committed || open.fds[0] < 0 || platformFiles::flushFolder (open.fds[0]);
}

std::optional<JournalRecord> readJournal (const juce::File& folder, const juce::String& runId)
{
    const int fd = platformFiles::openFolder (pathOf (folder));

    if (fd < 0)
        return std::nullopt;

    std::string text;
    const bool read = platformFiles::readOwnFileAt (fd, journalName (runId).toRawUTF8(), text, maxJournalSize);
    platformFiles::closeFile (fd);

    if (! read)
        return std::nullopt;

    auto record = JournalRecord::fromText (juce::String::fromUTF8 (text.data(), (int) text.size()));

    if (! record.has_value() || record->runId != runId)
        return std::nullopt;

    return record;
}
} // namespace nativeInstaller
