#include "Journal.h"
#include "Deletion.h"
#include "FileContents.h"
#include "Folders.h"
#include "Renames.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nativeInstaller
{
const juce::String journalStem ("Torvel Quenix Lite.journal-");
const juce::String journalTempSuffix (".tmp");

namespace
{
// A record is a few hundred bytes and four levels deep; anything far beyond is none of a run's.
constexpr size_t maxJournalSize = 1 << 16;
constexpr int maxJournalDepth = 8;
const juce::String formatName ("TORVEL QUENIX LITE install journal 1");

const char* pathOf (const juce::File& f)
{
    return f.getFullPathName().toRawUTF8();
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
bool removeCopy (const OpenFolders& open, int index, const juce::String& runId)
{
    if (open.fds[(size_t) index] < 0)
        return open.errors[(size_t) index] == ENOENT;

    const int fd = open.fds[(size_t) index];
    const auto name = journalName (runId);
    return platformFiles::removeAt (fd, (name + journalTempSuffix).toRawUTF8()) && platformFiles::removeAt (fd, name.toRawUTF8());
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

        // A folder that cannot be opened says nothing of what its target holds: never taken for none.
        if (fd >= 0)
        {
            entry.earlier = platformFiles::identityAt (fd, target.getFileName().toRawUTF8());
            platformFiles::closeFile (fd);
        }
        else if (errno != ENOENT)
        {
            entry.earlier.kind = platformFiles::Kind::unknown;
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
        object->setProperty ("copy", identityToVar (entry.copy));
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

        // A record of the earlier format names no copy: none of what lies under the run's names is
        // known to be its own.
        platformFiles::Identity copy;
        copy.kind = platformFiles::Kind::unknown;

        if (item.hasProperty ("copy"))
            copy = identityFromVar (item["copy"]);

        record.targets.push_back ({ juce::File (path), identityFromVar (item["earlier"]), copy });
    }

    return record;
}

bool writeJournal (const JournalRecord& record)
{
    const OpenFolders open (record.folders());
    const auto name = journalName (record.runId);
    const auto text = record.toText();
    platformFiles::FlushBatch batch (false);

    // Under its own name from the start: a copy that a crash leaves torn is one of a run that had changed
    // nothing yet, and recovery deletes it. The other folders get a second name of the first copy where
    // the file system allows it, so that the bytes of one file are flushed, not those of one per folder.
    for (int i = 0; i < open.folders.size(); ++i)
    {
        const int fd = open.fds[(size_t) i];

        if (fd < 0)
            return false;

        if (i > 0 && platformFiles::linkAt (open.fds[0], name.toRawUTF8(), fd, name.toRawUTF8()))
            continue;

        if (! platformFiles::createFileAt (fd, name.toRawUTF8(), text.toRawUTF8(), text.getNumBytesAsUTF8()))
            return false;

        batch.add (pathOf (open.folders[i].getChildFile (name)));
    }

    // Every copy's bytes and names, before the run changes anything beside a target.
    for (const auto& folder : open.folders)
        batch.add (pathOf (folder));

    return batch.flushAll();
}

bool removeIfCutShortCopy (int folder, const juce::String& name, const juce::String& runId)
{
    std::string text;
    struct stat info;

    if (! platformFiles::readOwnFileAt (folder, name.toRawUTF8(), text, maxJournalSize, &info) || info.st_nlink > 1)
        return false;

    // Every record of the run opens with the same bytes up to its identifier, which no other file holds.
    const auto record = JournalRecord::plan (runId, {}).toText().toStdString();
    const auto opening = record.substr (0, record.find (runId.toStdString()) + (size_t) runId.length());
    const auto shared = std::min (text.size(), opening.size());

    if (text.compare (0, shared, opening, 0, shared) != 0)
        return false;

    return unlinkat (folder, name.toRawUTF8(), 0) == 0;
}

bool stageCommit (const JournalRecord& record, platformFiles::FlushBatch& batch)
{
    auto committed = record;
    committed.committed = true;
    const auto folder = record.folders().getFirst();
    const auto temporaryName = journalName (record.runId) + journalTempSuffix;
    const auto text = committed.toText();
    const int fd = platformFiles::openFolder (pathOf (folder));

    if (fd < 0)
        return false;

    const bool written = platformFiles::writeFileAt (fd, temporaryName.toRawUTF8(), text.toRawUTF8(), text.getNumBytesAsUTF8());
    platformFiles::closeFile (fd);

    if (written)
        batch.add (pathOf (folder.getChildFile (temporaryName)));

    return written;
}

bool commitJournal (JournalRecord& record)
{
    const auto name = journalName (record.runId);
    const int fd = platformFiles::openFolder (pathOf (record.folders().getFirst()));

    if (fd < 0)
        return false;

    // The one flush that must reach the medium itself: a drive that keeps the commit in its cache can lose
    // it to a power cut after status 0, and a finished install would go back. The swaps before it were
    // emptied from the cache by their own batch.
    const bool committed = platformFiles::renameAt (fd, (name + journalTempSuffix).toRawUTF8(), name.toRawUTF8())
                           && platformFiles::flushFolder (fd, true);
    platformFiles::closeFile (fd);
    record.committed = committed;
    return committed;
}

bool removeJournal (const JournalRecord& record)
{
    const OpenFolders open (record.folders());
    bool removed = true;

    // The first copy last, while it is the one that says whether the run committed.
    for (int i = open.folders.size(); --i >= 0;)
        removed = removeCopy (open, i, record.runId) && removed;

    // Brought back by a crash, a committed copy, or any copy once the first is gone, only makes a later run
    // delete this run's own names; a first copy that had not committed would make it remove items placed
    // since where none were.
    return removed && (record.committed || open.fds[0] < 0 || platformFiles::flushFolder (open.fds[0]));
}

bool journalEnded (const juce::File& folder, const juce::String& runId)
{
    const int fd = platformFiles::openFolder (pathOf (folder));

    if (fd < 0)
        return false;

    const bool absent = platformFiles::identityAt (fd, journalName (runId).toRawUTF8()).kind == platformFiles::Kind::absent;
    platformFiles::closeFile (fd);
    return absent;
}

bool nestsAtMost (const std::string& text, int maxDepth)
{
    int depth = 0;
    bool inString = false, escaped = false;

    for (const auto c : text)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == '}' || c == ']')
            --depth;
    }

    return true;
}

namespace
{
/** A record's targets are the run's own: the same names in the same order and folders, the first
    target's folder aside. Anything else is no record of a run of this installer for this user. */
bool namesTheseTargets (const JournalRecord& record, const juce::Array<juce::File>& runTargets)
{
    if ((int) record.targets.size() != runTargets.size() || runTargets.isEmpty())
        return false;

    for (int i = 0; i < runTargets.size(); ++i)
    {
        const auto& named = record.targets[(size_t) i].target;

        if (named.getFileName() != runTargets[i].getFileName())
            return false;

        const bool inFirstFolder = runTargets[i].getParentDirectory() == runTargets[0].getParentDirectory();

        if (inFirstFolder ? named.getParentDirectory() != record.targets[0].target.getParentDirectory()
                          : named.getParentDirectory() != runTargets[i].getParentDirectory())
            return false;
    }

    return true;
}

/** Reads a copy that may be this user's: a regular file, not through a link, with no write bits for
    group or others, of at most maxJournalSize bytes; opened without blocking, since another user may
    have put a FIFO there. links is its number of names. */
bool readCandidate (int folder, const char* name, std::string& out, nlink_t& links)
{
    struct stat info;
    links = 0;

    if (! platformFiles::readOwnFileAt (folder, name, out, maxJournalSize, &info) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;

    links = info.st_nlink;
    return true;
}
} // namespace

std::optional<JournalRecord> readJournal (const juce::File& folder, const juce::String& runId,
                                          const juce::Array<juce::File>& runTargets, bool* torn)
{
    if (torn != nullptr)
        *torn = false;

    const int fd = platformFiles::openFolder (pathOf (folder));

    if (fd < 0)
        return std::nullopt;

    std::string text;
    nlink_t links = 0;
    const bool read = readCandidate (fd, journalName (runId).toRawUTF8(), text, links);
    platformFiles::closeFile (fd);

    // Bounded before the parser sees it: it recurses once per level.
    if (! read || ! nestsAtMost (text, maxJournalDepth))
        return std::nullopt;

    // Whole means to its last line: a copy cut short never passes for one with fewer targets. A whole
    // object that is no record of this format (a later version's, say) is not taken for one cut short.
    const auto content = juce::String::fromUTF8 (text.data(), (int) text.size());
    const bool whole = text.size() > 2 && text.compare (text.size() - 2, 2, "}\n") == 0
                       && juce::JSON::parse (content).isObject();

    if (torn != nullptr)
        *torn = ! whole;

    auto record = whole ? JournalRecord::fromText (content) : std::nullopt;

    // One name in each of its folders at most: a file linked in from elsewhere has more.
    if (! record.has_value() || record->runId != runId || ! namesTheseTargets (*record, runTargets)
        || ! record->folders().contains (folder) || (size_t) links > (size_t) record->folders().size())
        return std::nullopt;

    return record;
}
} // namespace nativeInstaller
