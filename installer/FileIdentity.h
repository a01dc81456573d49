#pragma once

#include <sys/types.h>

/** What an item is and whose, looked at without following a final symbolic link. */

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

/** The item at name inside an open folder, without following a final link. */
Identity identityAt (int folder, const char* name);

/** The identity of an open file or folder. */
Identity identityOf (int fd);

/** True when the item is this process's effective user's. */
bool ownedByUser (const Identity& item);
} // namespace platformFiles
