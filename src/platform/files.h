// File helpers shared by every layer: path parts, directory creation, and
// opening files without blocking on, or following, what stands in their place.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/fd.h"

// The directory part of a path, as dirname(3) gives it ("." for a bare name,
// "/" for the root); trailing slashes are ignored.
std::string parentDir(const std::string& path);

// Creates path and its missing parents (mode 0777 before the umask).
void makeDirs(const std::string& path);

// True when something (a file, directory or link target) exists at path.
bool fileExists(const std::string& path);

// What may stand at a path that is opened: a regular file; a regular file or
// a directory (which then fails its first read); a character device.
enum class FileAccept { RegularOnly, RegularOrDirectory, CharacterDevice };

// Opens path with flags (O_RDONLY, or O_WRONLY with O_CREAT, O_TRUNC,
// O_APPEND; mode for a file created) only when what stands there is what
// accept allows: a FIFO, socket or device put in a file's place can neither
// block the open nor feed the reader, and a symbolic link in the file's place
// is not followed (the open fails with ELOOP). Any other kind fails with
// EINVAL. The descriptor returned blocks as usual and closes on exec.
Fd openFile(const std::string& path, int flags, FileAccept accept = FileAccept::RegularOnly,
            mode_t mode = 0666);

// Opens a file a person names (on a command line) for reading: a link is
// followed, but only a regular file is opened, never blocking on a FIFO.
Fd openNamedFile(const std::string& path);
