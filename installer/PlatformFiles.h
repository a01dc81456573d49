#pragma once

#include <set>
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

/** The same, but only onto an absent name (EEXIST otherwise), in one step where the file system can:
    renameatx_np with RENAME_EXCL on macOS, renameat2 with RENAME_NOREPLACE on Linux; elsewhere, a plain
    renameat after a check. */
bool renameAtExclusive (int folder, const char* from, const char* to);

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
    stops short of that, so this is F_FULLFSYNC there (plain fsync where a volume refuses it). The open
    cannot block: a FIFO put at the path fails the flush. */
bool flushPath (const char* path, bool toMedium = false);

/** Writes the whole buffer, failing at the first write that fails. */
bool writeAll (int fd, const void* data, size_t size);

/** Closes a file, reporting a failed close. */
bool closeFile (int fd);

/** Creates a folder and its missing ancestors; a folder already there (or a link to one) is fine. With
    durable set, each folder that gained an entry is flushed. */
bool makeFolders (const char* path, bool durable);

/** The identity of an open file or folder. */
Identity identityOf (int fd);

/** Opens a folder inside an open folder, never through a link; -1 when it cannot (ELOOP or ENOTDIR for a
    name that is a link or no folder). */
int openFolderAt (int folder, const char* name);

/** Opens the folder at a relative path of several names below an open folder, each name opened as by
    openFolderAt; -1 when it cannot. */
int openFolderBelow (int folder, const std::string& relative);

/** Makes a new folder inside an open folder and opens it, never through a link; -1 when it cannot, with
    errno EEXIST when the name was taken. With othersMayWrite set (a folder that another user could write),
    the folder opened is checked to be the empty folder of this user's that the call made: a name swapped
    between the two calls is never written into. */
int makeFolderAt (int folder, const char* name, bool othersMayWrite = true);

/** Creates a new regular file inside an open folder for writing: never an existing name, never through a
    link; -1 on failure. */
int createFileIn (int folder, const char* name, mode_t mode = 0644);

/** A file opened by openFileAt: its descriptor (-1 when it could not be opened), who it is and its
    permission bits. */
struct OpenedFile
{
    int fd = -1;
    Identity identity;
    mode_t mode = 0;
};

/** Opens a regular file inside an open folder for reading, never through a link and without waiting
    (anything but a regular file fails). */
OpenedFile openFileAt (int folder, const char* name);

/** Every name in an open folder but "." and "..", which stays open and untouched. */
bool listNamesAt (int folder, std::vector<std::string>& names);

/** The files and folders one phase wrote, flushed before anything publishes them, each through a
    descriptor the run opened when it wrote it (never a path opened again, which another user may have
    turned into a FIFO meanwhile). Where one flush of the whole file system does what a flush of each
    does (syncfs on Linux's local journalling file systems), each file system is flushed once, at the
    end; elsewhere each is flushed as it is added (fsync), and on macOS the drive's own cache is emptied
    once per volume at the end (F_FULLFSYNC), which makes every one of those flushes final. A phase thus
    holds one descriptor per file system, however many files it writes. */
class FlushBatch
{
public:
    /** With wholeFileSystems off, each item is flushed on its own everywhere: for a few small files, one
        flush of a busy file system writes out far more than they are. */
    explicit FlushBatch (bool wholeFileSystems = true)
        : mayFlushWhole (wholeFileSystems)
    {
    }

    /** Closes what flushAll did not. */
    ~FlushBatch();

    /** A file or folder written through fd, which the batch takes over (and closes); path names it in a
        failure. Add a folder once everything in it is made: an item added twice is flushed once. A
        negative fd (a failed open) fails the batch. */
    void add (int fd, const char* path);

    /** The same for a copy of a descriptor that the caller keeps. */
    void addDuplicate (int fd, const char* path);

    /** The same for a file or folder opened now by path (following a final link: a VST3 folder may well
        be a link to a folder elsewhere), without waiting: anything but a file or folder fails the batch. */
    void add (const char* path);

    /** False when any flush failed, with errno kept and failedPath() naming what it acted on. */
    bool flushAll();

    const std::string& failedPath() const noexcept { return failed; }

    FlushBatch (const FlushBatch&) = delete;
    FlushBatch& operator= (const FlushBatch&) = delete;

private:
    void fail (const std::string& path);

    struct Volume
    {
        dev_t device;
        int fd;          // an item on it, for the flush of the whole volume
        bool wholeFlush; // syncfs does it all: no item of it is flushed on its own
        std::string path;
    };

    bool mayFlushWhole;
    std::vector<Volume> volumes;
    std::set<std::pair<dev_t, ino_t>> flushed; // one lookup per item: a batch may hold every file of a payload
    bool ok = true;
    int error = 0;
    std::string failed;
};

/** One file of a copy: its path below the item copied (empty for an item that is itself a file) and
    whether it gets the execute bits. */
struct CopiedFile
{
    std::string path;
    bool executable = false;
};

/** Copies exactly the listed files of an item below an open folder (source, a relative path) to a new
    item of the name copy in another open folder, and nothing else that source holds. Every folder of the
    copy is made by this call (mkdirat) and every file is created in the folder made for it (O_EXCL,
    O_NOFOLLOW), so that a name of the copy swapped for a link meanwhile never sends a byte elsewhere.
    Each file and folder written goes to the batch; made is the new item's identity, and copyPath its
    path, for the batch's failures. */
bool copyListed (int fromFolder, const std::string& source, int toFolder, const char* copy, bool isFolder,
                 std::vector<CopiedFile> files, FlushBatch& batch, Identity& made, const std::string& copyPath);

/** Deletes the folder held by the descriptor held, whose name in the open folder parent was name when
    this run made it: what it holds is deleted through that descriptor wherever the folder was moved,
    and the name only while it still is that folder. */
bool removeHeldFolder (int parent, const char* name, int held);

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

/** Flushes an open folder's entries (fsync). With toMedium set, the drive's own write cache is emptied
    too, as flushPath does (F_FULLFSYNC on macOS). */
bool flushFolder (int folder, bool toMedium = false);

/** True when the item at path is this user's, this user can rename it within its folder and, for a
    folder, removeAt would delete it whole: it is walked by the same looks and rules (no link followed,
    one mount, the same depth bound, every entry this user's) and each folder in it can be emptied. */
bool canReplace (const char* path);
} // namespace platformFiles
