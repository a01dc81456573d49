#pragma once

#include <sys/types.h>

/** The file-system calls of the install transaction, on plain paths. Nothing here copies where it should
    rename, follows a symbolic link inside a tree, or skips a name that the directory holds. */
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

enum class Exchange
{
    done,
    unsupported, // the file system has no atomic exchange; the caller falls back to two renames
    failed
};

/** Swaps the items at two names of one folder in one atomic step. */
Exchange exchange (const char* a, const char* b);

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

/** Copies a regular file or a tree of folders and regular files to a name that must not exist yet; every
    file and folder written is flushed. Anything else inside the tree fails the copy. */
bool copyItem (const char* from, const char* to);

/** Deletes a file, link or folder tree without following links, every name included; true when nothing
    is left (an absent path counts as deleted). */
bool removeItem (const char* path);

/** Adds the execute bits for owner, group and others to a regular file and flushes it. */
bool addExecuteBits (const char* path);

/** True when the path is a regular file with all three execute bits. */
bool hasExecuteBits (const char* path);

/** True when this user can rename the item at path within its folder and, for a folder, empty every
    folder inside it, so that a replaced item can later be deleted whole. */
bool canReplace (const char* path);
} // namespace platformFiles
