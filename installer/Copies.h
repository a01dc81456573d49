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

/** Copies exactly the listed files of an item below an open folder (source, a relative path) to a new
    item of the name copy in another open folder, and nothing else that source holds. Every folder of the
    copy is made by this call (mkdirat) and every file is created in the folder made for it (O_EXCL,
    O_NOFOLLOW), so that a name of the copy swapped for a link meanwhile never sends a byte elsewhere.
    Each file and folder written goes to the batch; made is the new item's identity, and copyPath its
    path, for the batch's failures. */
bool copyListed (int fromFolder, const std::string& source, int toFolder, const char* copy, bool isFolder,
                 std::vector<CopiedFile> files, FlushBatch& batch, Identity& made, const std::string& copyPath);
} // namespace platformFiles
