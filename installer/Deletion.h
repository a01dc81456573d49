#pragma once

/** Items deleted by a walk over descriptors, and the check that such a walk could delete one whole. */

namespace platformFiles
{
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

/** True when the item at path is this user's, this user can rename it within its folder and, for a
    folder, removeAt would delete it whole: it is walked by the same looks and rules (no link followed,
    one mount, the same depth bound, every entry this user's) and each folder in it can be emptied. */
bool canReplace (const char* path);
} // namespace platformFiles
