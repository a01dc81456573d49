#pragma once

#include <string>
#include <vector>

/** Folders opened, made and listed for the file-system calls of the install transaction. The calls
    that end in "At", here and beside (renames, copies, deletion, file contents), act on a name inside
    a folder opened once (openFolder), so that a folder on the way swapped for a link by another user
    after it was checked cannot send them elsewhere. */
namespace platformFiles
{
/** Opens a folder for the calls below, following a final link (a VST3 folder may well be a link to a
    folder elsewhere); -1 when it cannot. Close it with closeFile. */
int openFolder (const char* path);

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

/** Creates a folder and its missing ancestors; a folder already there (or a link to one) is fine. With
    durable set, each folder that gained an entry is flushed. */
bool makeFolders (const char* path, bool durable);

/** Every name in an open folder but "." and "..", which stays open and untouched. */
bool listNamesAt (int folder, std::vector<std::string>& names);
} // namespace platformFiles
