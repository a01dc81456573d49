#pragma once

#include "FileIdentity.h"
#include "Flushes.h"

#include <string>
#include <vector>

/** Copies of listed files made inside open folders, never through a link. */

namespace platformFiles
{
/** One file of a copy: its path below the item copied (empty for an item that is itself a file) and
    whether it gets the execute bits. */
struct CopiedFile
{
    std::string path;
    bool executable = false;
};

/** Makes the empty item that a copy is made into, at name in an open folder, never through a link: a
    folder, or a file that only this user may read until copyListed fills it. Its identity, which the
    journal records before anything goes into it; kind unknown, with errno set, when it could not be
    made (EEXIST when the name was taken). */
Identity makeCopyRoot (int folder, const char* name, bool isFolder);

/** Removes an item that a copy's root may be, at name in an open folder, while it is one: an empty folder,
    or an empty file with one name, of this user's; anything else there stays. True when it was removed. */
bool removeEmptyCopyRoot (int folder, const char* name);

/** Opens that empty item, now at name, for copyListed: -1 when it cannot, and (EEXIST) when the name
    holds anything but the very item made, which another user who can write the folder may have put
    there. */
int openCopyRoot (int folder, const char* name, bool isFolder, const Identity& made);

/** Copies exactly the listed files of an item below an open folder (source, a relative path) into the
    open copy root that openCopyRoot gave, which this takes over, and nothing else that source holds.
    Every folder below the root is made by this call (mkdirat) and every file is created in the folder
    made for it (O_EXCL, O_NOFOLLOW), so that a name of the copy swapped for a link meanwhile never
    sends a byte elsewhere. Each file and folder written goes to the batch; copyPath names the copy in
    the batch's failures. */
bool copyListed (int fromFolder, const std::string& source, int copy, bool isFolder, std::vector<CopiedFile> files,
                 FlushBatch& batch, const std::string& copyPath);
} // namespace platformFiles
