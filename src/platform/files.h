// File helpers shared by every layer: path parts, directory creation, and
// opening files for reading without blocking on what stands in their place.
#pragma once

#include <fstream>
#include <string>

// The directory part of a path, as dirname(3) gives it ("." for a bare name,
// "/" for the root); trailing slashes are ignored.
std::string parentDir(const std::string& path);

// Creates path and its missing parents (mode 0777 before the umask).
void makeDirs(const std::string& path);

// True when something (a file, directory or link target) exists at path.
bool fileExists(const std::string& path);

enum class FileAccept { RegularOnly, RegularOrDirectory };

// Opens path for binary reading only when it is a regular file (or, when
// accepted, a directory, which then fails its first read): a FIFO or device
// put in a file's place can neither block nor flood the reader.
bool openForReading(std::ifstream& in, const std::string& path,
                    FileAccept accept = FileAccept::RegularOnly);
