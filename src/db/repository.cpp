#include "db/repository.h"

#include <dirent.h>

#include <set>
#include <unordered_set>

#include "db/database.h"
#include "db/stored_images.h"
#include "model/layout.h"
#include "model/package.h"
#include "platform/fd.h"
#include "ui/console.h"

void loadRepository(Console& console, PackageSet& set, const std::string& architecture) {
  set.architecture = architecture;

  // An entry whose image was ignored yields no record at all: it is read
  // again, whole, only once the package is installed again.
  std::set<std::string> ignored;
  if (!readStoredImages(console, set, layout::kDatabaseRoot, false, &ignored)) {
    warning(console, "could not open repo");
    return;
  }
  // The second place for stored images; the database was readable a moment
  // ago, so the result says nothing new.
  (void)readStoredImages(console, set, layout::kImageDirectory, true, &ignored);

  DirHandle directory(opendir(layout::kDatabaseRoot));
  if (!directory) return;

  for (const auto& package : set.packages) readDatabaseEntry(*package);

  // Names already loaded, so that each directory entry costs one lookup
  // instead of a scan of the whole set.
  std::unordered_set<std::string> loaded;
  loaded.reserve(set.packages.size() * 2);
  for (const auto& package : set.packages) loaded.insert(package->name);
  loaded.insert(ignored.begin(), ignored.end());

  while (const dirent* entry = readdir(directory.get())) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || !loaded.insert(name).second) continue;
    auto package = std::make_unique<Package>(name);
    readDatabaseEntry(*package);
    set.append(std::move(package));
  }
}
