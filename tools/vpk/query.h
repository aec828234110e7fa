// Questions about the packages installed on a root, answered from the
// installed set as the installer loads it: which files a package owns, and
// which packages own a path.
#pragma once

#include <string>

#include "vpk/inspect.h"

namespace vpk {

struct QueryRequest {
  std::string root;
  std::string subject;  // files: the package name; owner: the path
  Format format = Format::Text;
};

// The files each installed package named subject owns: mode and size as
// they are on ROOT, path, and the other packages that own it too. Exit
// status 0; 1 when no package of that name is installed or ROOT holds no
// package database or cannot be entered. Runs in a child process that
// changes its root (root rights, or a user namespace).
int listOwnedFiles(const QueryRequest& request);

// The installed packages that own the path subject (a path below /flash,
// or a path relative to /flash). Exit status 0 when some package owns it, 1
// when none does or ROOT holds no package database or cannot be entered.
int findOwners(const QueryRequest& request);

}  // namespace vpk
