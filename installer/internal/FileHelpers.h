#pragma once

#include "installer/FileIdentity.h"

#include <stddef.h>
#include <sys/stat.h>

/** What the engine's platform files share: for them alone, never for another layer. */

namespace platformFiles
{
namespace detail
{
/** The folder part of a path in a malloc'd buffer ("/" for a top-level name), or null. */
char* parentOf (const char* path);

/** A folder's names in malloc'd buffers, freed with it. */
struct Names
{
    char** names = nullptr;
    size_t count = 0;

    ~Names();
};

/** Every name in an open folder but "." and "..", read whole before the caller changes the folder.
    Names made only of dots ("...") are names like any other. The descriptor stays open and untouched. */
bool listFolderAt (int folder, Names& out);

/** The identity that an lstat or fstat reports. */
Identity identityOfStat (const struct stat& info);

/** close(2), reporting a failed close (an interrupted one has closed the descriptor). */
bool closeChecked (int fd);

/** Closes a descriptor after a failed call without losing that call's errno. */
void closeKeepingError (int fd);
} // namespace detail
} // namespace platformFiles
