#pragma once

/** Names given, moved and swapped inside folders, never a copy. */

namespace platformFiles
{
/** rename(2), never a copy: both names lie in one folder. */
bool renameItem (const char* from, const char* to);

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

/** A second name for a file, in another open folder (or the same); fails across file systems and where
    the file system has no hard links. */
bool linkAt (int fromFolder, const char* from, int toFolder, const char* to);
} // namespace platformFiles
