// Unpacking a package's payload into a directory, as the installer would lay
// it out below /flash: every regular file entry of every package in the file
// (each member of a bundle), whatever its hardware class, with its permission
// bits. Nothing is checked against a trust; use verify for that.
#pragma once

#include <string>

namespace vpk {

// Reads the file once, into a private copy, and from that copy first checks
// every entry against the installer's budgets and name rules, then writes
// the files below directory (made when missing; the directories on the way
// are made with mode 0755), each relative to the directory's handle. A name
// the installer would refuse, or that would leave directory, refuses the
// whole file before anything is written. An existing file of the same path
// is replaced; a symbolic link on the way is never followed. Set-id bits and
// write permission for others are dropped unless keepModes is set. False
// with error when the file cannot be read, is no package file, its payload
// is broken or a file cannot be written.
[[nodiscard]] bool extractFile(const std::string& path, const std::string& directory, bool keepModes,
                               std::string* error);

}  // namespace vpk
