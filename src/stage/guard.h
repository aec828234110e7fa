// Where the installer may change files. It creates, writes and deletes only
// below flash, the RAM disk and the read-write partition (and the fallback
// staging place when there is no RAM disk), never through a symbolic link:
// a link on the way that leads elsewhere refuses the change, and a link in
// the place of the file itself is replaced or removed as a link, never
// followed. Every staged write, move, copy and removal asks here first.
#pragma once

#include <fstream>
#include <string>

#include "platform/file_stream.h"

// True when path may be created, written or deleted: it is absolute, has no
// "." or ".." component, and the deepest directory on its way that exists,
// with every link resolved, lies within one of the places above. When false,
// errno is EPERM.
bool mayChange(const std::string& path);

// Opens out on path for binary writing (mode adds std::ios::app or
// std::ios::trunc). A link in the place of the file is removed first; what
// else stands there must be a regular file (a FIFO would block the open).
// Fails, with errno set and out failed, when mayChange refuses or the open
// fails.
bool openForWriting(std::ofstream& out, const std::string& path, std::ios::openmode mode);
// The same for a writer of its own descriptor (flags O_TRUNC or O_APPEND):
// the file written is the one checked, whatever is done to its path.
bool openForWriting(FileWriter& out, const std::string& path, int flags);

// Removes a link found in the place of path; true when none is left there.
bool removeLinkAt(const std::string& path);

// True when path is a regular file (not a link to one).
bool isPlainFile(const std::string& path);
