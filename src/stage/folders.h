// The folders of a run, held as handles. The system's places (flash, the RAM
// disk, the read-write partition, and the fallback staging place when there
// is no RAM disk) are opened once per run; a folder below a place is opened
// once, beneath its place and without following a link on the way
// (platform/beneath.h), and kept. Files are then created, moved and removed
// relative to their folder's handle, so that nothing is checked by path and
// then used by path, and no path is resolved twice.
//
// The handles belong to the process: a child made by fork starts without any
// (it may change its root first).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/fd.h"
#include "platform/beneath.h"

struct FolderHandle {
  Fd fd;
  dev_t device = 0;
};
using Folder = std::shared_ptr<const FolderHandle>;

enum class FolderState {
  Present,  // the folder exists: its handle is given
  Missing,  // it does not exist yet, and can be made: the deepest folder on
            // its way that exists is given
  Blocked,  // a file stands on its way: nothing can be made there (ENOTDIR);
            // the deepest folder on its way that exists is given
  Refused,  // outside the places, or behind a link
};

// Looks folder (an absolute path, without "." or ".." components) up. For
// Refused, errno is EPERM; for Blocked, ENOTDIR.
FolderState lookUpFolder(const std::string& folder, Folder& handle);

// The handle of folder; with make, its missing folders are made first (as
// real directories, mode 0777 less the umask). Null, with errno set
// (EPERM for a refused folder, ENOTDIR for a blocked one), when it cannot be
// had.
Folder openFolder(const std::string& folder, bool make);

// The run forgets what it knew of path and the folders below it (path was
// removed).
void forgetFolders(const std::string& path);

// path split at its last "/": the folder ("/" for a name in the root) and the name.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);
// True when path lies below folder (not folder itself).
bool liesBelow(const std::string& path, const std::string& folder);

// The walk folders are opened with (tests choose one).
void setFolderWalk(BeneathWalk walk);
