// Opening a folder below a folder handle without following a link anywhere
// on the way: the kernel does the walk itself (openat2 with RESOLVE_BENEATH
// and RESOLVE_NO_SYMLINKS) where it can, otherwise the folder is opened one
// component at a time, each with O_NOFOLLOW, relative to the one before.
// Either way the handle returned is the folder that was checked: nothing is
// checked by path and then used by path.
#pragma once

#include <string_view>

#include "platform/fd.h"

enum class BeneathWalk {
  Auto,        // the kernel's walk where it has one, else component by component
  Kernel,      // openat2 only; ENOSYS where the kernel has none
  Components,  // component by component only
};

// Opens the folder at relative (components joined by "/"; empty names base
// itself) below base, for reading. Fails with errno set: ELOOP when a link
// stands on the way (the last component included), ENOTDIR when a file does,
// ENOENT when a component is missing, EXDEV for a "." or ".." component.
Fd openFolderBeneath(int base, std::string_view relative, BeneathWalk walk = BeneathWalk::Auto);

// True when this kernel walks beneath a folder itself (openat2).
bool kernelWalksBeneath();

// Sets the permission bits of the entry name of folder, never through a link
// (a link there fails with ELOOP). False with errno set.
bool changeModeBeneath(int folder, const char* name, unsigned mode);
