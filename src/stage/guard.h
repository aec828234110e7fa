// Where the installer may change files. It creates, writes and deletes only
// below flash, the RAM disk and the read-write partition (and the fallback
// staging place when there is no RAM disk), never through a symbolic link:
// a link on the way makes the change refused, and a link in the place of the
// file itself is replaced or removed as a link, never followed. The check is
// the opening of the file's folder beneath its place (stage/folders.h): the
// handle it gives is what the change then works through.
#pragma once

#include <ios>
#include <string>

#include "platform/fd_writer.h"
#include "stage/folders.h"

// True when path may be created, written or deleted: it is absolute, has no
// "." or ".." component, and its folder is in one of the places above,
// reached without a link (missing folders on its way are made by the
// installer, as real directories). When false, errno is EPERM.
bool mayChange(const std::string& path);

// The folder of path as mayChange looks at it (Refused when path itself is
// not a name of a file of its own).
FolderState folderFor(const std::string& path, Folder& folder);

// Opens out on path for writing (mode adds std::ios::app or std::ios::trunc),
// through the handle of its folder, making the folder when it is missing. A
// link in the place of the file is removed first. Fails, with errno set and
// out failed, when mayChange refuses or the open fails.
bool openForWriting(FdWriter& out, const std::string& path, std::ios::openmode mode);

// Renames from onto to, both through their folders' handles. False with
// errno set (EPERM where mayChange refuses either).
bool renameFile(const std::string& from, const std::string& to);
