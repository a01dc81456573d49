#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

/** The file-system calls of the install transaction. Nothing here copies where it should rename, follows a
    symbolic link inside a tree, or skips a name that the directory holds. The calls that end in "At" act on a
    name inside a folder opened once (openFolder), so that a folder on the way swapped for a link by another
    user after it was checked cannot send them elsewhere. */
namespace platformFiles
{
enum class Kind
{
    absent,
    file,
    folder,
    link,
    other,  // socket, FIFO or device
    unknown // lstat failed for another reason than a missing name
};

/** What is at a path, without following a final symbolic link. */
Kind kindOf (const char* path);

/** rename(2), never a copy: both names lie in one folder. */
bool renameItem (const char* from, const char* to);

/** Who an item is and whose: enough to find it again after renames and to tell this user's items from
    another's. */
struct Identity
{
    Kind kind = Kind::absent;
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;

    /** The same item, renamed or not: its inode, which renames keep. Not the device, whose number may
        differ after the machine restarts; and not times, which a folder's contents change. */
    bool sameItem (const Identity& other) const noexcept
    {
        return kind != Kind::absent && kind != Kind::unknown && kind == other.kind && inode == other.inode;
    }
};

/** Opens a folder for the calls below, following a final link (a VST3 folder may well be a link to a
    folder elsewhere); -1 when it cannot. Close it with closeFile. */
int openFolder (const char* path);

/** The item at name inside an open folder, without following a final link. */
Identity identityAt (int folder, const char* name);

/** True when the item is this process's effective user's. */
bool ownedByUser (const Identity& item);

/** renameat(2) within one open folder. */
bool renameAt (int folder, const char* from, const char* to);

enum class Exchange
{
    done,
    unsupported, // the file system has no atomic exchange; the caller falls back to two renames
    failed
};

/** Swaps the items at two names of one folder in one atomic step. */
Exchange exchange (const char* a, const char* b);

/** The same within one open folder. */
Exchange exchangeAt (int folder, const char* a, const char* b);

/** Flushes an open file or folder to the drive (fsync). */
bool flush (int fd);

/** Opens a file or folder (following a final link) and flushes it. With toMedium set, the drive's own
    write cache is emptied too, which makes every earlier flush on that volume final: on macOS fsync
    stops short of that, so this is F_FULLFSYNC there (plain fsync where a volume refuses it). */
bool flushPath (const char* path, bool toMedium = false);

/** Creates a new regular file for writing (never an existing name, never through a link); -1 on failure. */
int createFile (const char* path);

/** Writes the whole buffer, failing at the first write that fails. */
bool writeAll (int fd, const void* data, size_t size);

/** Flushes and closes a file written through createFile; false if either fails. The fd is closed in any case. */
bool finishFile (int fd);

/** Closes a file, reporting a failed close. */
bool closeFile (int fd);

/** Creates a folder and its missing ancestors; a folder already there (or a link to one) is fine. With
    durable set, each folder that gained an entry is flushed. */
bool makeFolders (const char* path, bool durable);

/** The files and folders one phase wrote, flushed together at its end, before anything publishes them.
    Where one flush of the whole file system does what a flush of each does (syncfs on Linux's local
    journalling file systems), each file system is flushed once; elsewhere each path is (fsync), and on
    macOS the drive's own cache is then emptied once per volume (F_FULLFSYNC), which makes every one of
    those flushes final. */
class FlushBatch
{
public:
    /** With wholeFileSystems off, each path is flushed on its own everywhere: for a few small files, one
        flush of a busy file system writes out far more than they are. */
    explicit FlushBatch (bool wholeFileSystems = true)
        : mayFlushWhole (wholeFileSystems)
    {
    }

    /** A path to flush, following a final link; a path added twice is flushed once. */
    void add (const char* path);

    /** False at the first flush that fails, with errno kept and failedPath() naming what it acted on. */
    bool flushAll();

    const std::string& failedPath() const noexcept { return failed; }

private:
    bool mayFlushWhole;
    std::vector<std::string> paths;
    std::string failed;
};

/** Copies a regular file or a tree of folders and regular files to a name that must not exist yet; every
    file and folder written is flushed, or, with a batch, added to it to be flushed with the rest of the
    phase. Anything else inside the tree fails the copy. */
bool copyItem (const char* from, const char* to, FlushBatch* batch = nullptr);

/** Deletes a file, link or folder tree, every name included; true when nothing is left (an absent name
    counts as deleted). Folders are walked by descriptors: a name swapped for a link or another folder
    mid-walk is removed as that link or left alone, never followed, and nothing on another mount than
    the folder's (a bind mount of the same file system included), deeper than the walk's bound or owned
    by another user is touched (such an entry, and the folders that hold it, stay). */
bool removeAt (int folder, const char* name);

/** removeAt on the item's own folder, opened afresh. */
bool removeItem (const char* path);

/** Writes a small new file of this user's (mode 0600) as name in an open folder, replacing a leftover of
    that name; not flushed: the caller flushes it, with others, before it publishes it. */
bool writeFileAt (int folder, const char* name, const void* data, size_t size);

/** The same for a name that must not exist yet (a run's own); nothing is replaced. */
bool createFileAt (int folder, const char* name, const void* data, size_t size);

/** A second name for a file, in another open folder (or the same); fails across file systems and where
    the file system has no hard links. */
bool linkAt (int fromFolder, const char* from, int toFolder, const char* to);

/** Reads a regular file of this user's at name in an open folder, not through a link, if it holds at most
    maxSize bytes. */
bool readOwnFileAt (int folder, const char* name, std::string& out, size_t maxSize);

/** Flushes an open folder's entries (fsync). */
bool flushFolder (int folder);

/** Adds the execute bits for owner, group and others to a regular file and flushes it, or, with a batch,
    leaves that to the batch. */
bool addExecuteBits (const char* path, FlushBatch* batch = nullptr);

/** True when the path is a regular file with all three execute bits. */
bool hasExecuteBits (const char* path);

/** True when the item at path is this user's, this user can rename it within its folder and, for a
    folder, removeAt would delete it whole: it is walked by the same looks and rules (no link followed,
    one mount, the same depth bound, every entry this user's) and each folder in it can be emptied. */
bool canReplace (const char* path);
} // namespace platformFiles
