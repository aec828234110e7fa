#include "db/path_owners.h"

#include "model/package.h"
#include "stage/folders.h"

// Asked only once a clash is found: a walk over the set is cheap enough.
std::string PackageOwners::ownerOf(const std::string& path) const {
  for (const auto& record : set_.packages)
    if (record->files.contains(path)) return record->name;
  return {};
}

std::string PackageOwners::ownedBelow(const std::string& folder) const {
  for (const auto& record : set_.packages)
    for (const std::string& path : record->files)
      if (liesBelow(path, folder)) return path;
  return {};
}
