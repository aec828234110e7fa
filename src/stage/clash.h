// Clashes of a manifest with the file system: what would make one of its
// operations fail when they run in their order, found before anything is
// written, so that a commit that is decided can only be stopped by the
// storage itself.
//
// A move or link needs every folder on its way to be a folder when it runs:
// one that a file stands in (on disk, and not removed by the manifest first)
// or that another operation of the manifest makes a file, or a link on the
// way, is a clash; so is a folder standing where a file goes. A removal
// whose folder a file stands in has nothing to remove, and is no clash.
#pragma once

#include <string>

#include "stage/manifest.h"

enum class ClashKind {
  FileOnTheWay,    // blocker is (or becomes) a file where path needs a folder
  LinkOnTheWay,    // blocker is a link where path needs a folder
  FolderInPlace,   // path goes where a folder stands; blocker lies in it
};

struct Clash {
  ClashKind kind = ClashKind::FileOnTheWay;
  std::string path;     // the target of the operation that cannot run
  std::string blocker;  // what stands in its way; empty when not known
};

// Who brings which path, for the words of a clash: the run's packages, or
// none.
class PathOwners {
 public:
  virtual ~PathOwners() = default;
  // The package that owns path; empty when none is known.
  virtual std::string ownerOf(const std::string& path) const = 0;
  // A path below folder that a package owns; empty when none is known.
  virtual std::string ownedBelow(const std::string& folder) const = 0;
};

// The first clash of the manifest's operations with the file system as it
// will stand when they run; false when there is none. Looks at the folders
// through the run's handles, never by path, and changes nothing.
bool findClash(const Manifest& manifest, Clash& clash);

// The clash in words, with the packages owners names (when given):
// "/flash/opt/a/b of beta needs a folder where /flash/opt/a of alpha is a file".
std::string clashText(const Clash& clash, const PathOwners* owners);
