#pragma once

#include "FileIdentity.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

/** Files created, written and read inside open folders, never through a link. */

namespace platformFiles
{
/** Writes the whole buffer, failing at the first write that fails. */
bool writeAll (int fd, const void* data, size_t size);

/** Closes a file, reporting a failed close. */
bool closeFile (int fd);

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

/** Writes a small new file of this user's (mode 0600) as name in an open folder, replacing a leftover of
    that name; not flushed: the caller flushes it, with others, before it publishes it. */
bool writeFileAt (int folder, const char* name, const void* data, size_t size);

/** The same for a name that must not exist yet (a run's own); nothing is replaced. */
bool createFileAt (int folder, const char* name, const void* data, size_t size);

/** Reads a regular file of this user's at name in an open folder, not through a link, if it holds at most
    maxSize bytes; seen, when given, receives what the file read was. */
bool readOwnFileAt (int folder, const char* name, std::string& out, size_t maxSize, struct stat* seen = nullptr);
} // namespace platformFiles
