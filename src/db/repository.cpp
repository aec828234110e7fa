#include "db/repository.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <unordered_set>

#include "cli/console.h"
#include "db/database.h"
#include "db/package.h"
#include "package/discovery.h"
#include "platform/fd.h"

namespace {

const char kDatabaseRoot[] = "/flash/var/pdb/";
const char kScheduleRoot[] = "/ram/pdb/";
const char kImageDirectory[] = "/rw/pckg/.images/";

bool keptInScheduleName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string schedulePath(const std::string& name) {
  std::string kept;
  std::copy_if(name.begin(), name.end(), std::back_inserter(kept), keptInScheduleName);
  return kScheduleRoot + kept + "/schedule";
}

void readSchedule(Package& package) {
  std::ifstream in;
  std::string word;
  if (!openDatabaseFile(in, schedulePath(package.name)) || !(in >> word)) return;
  if (word == "uninstall") {
    package.action = ScheduledAction::Uninstall;
  } else if (word == "enable") {
    package.action = ScheduledAction::Enable;
    package.userSet = true;
  } else if (word == "disable") {
    package.action = ScheduledAction::Disable;
    package.userSet = true;
  }
}

void loadRepository(PackageSet& set, bool quiet, const std::string& architecture) {
  set.quiet = quiet;
  set.architecture = architecture;

  if (!readStoredImages(set, kDatabaseRoot, false)) {
    warning(set, "could not open repo");
    return;
  }
  // The second place for stored images; the database was readable a moment
  // ago, so the result says nothing new.
  (void)readStoredImages(set, kImageDirectory, true);

  DirHandle directory(opendir(kDatabaseRoot));
  if (!directory) return;

  for (const auto& package : set.packages) readDatabaseEntry(*package);

  // Names already loaded, so that each directory entry costs one lookup
  // instead of a scan of the whole set.
  std::unordered_set<std::string> loaded;
  loaded.reserve(set.packages.size() * 2);
  for (const auto& package : set.packages) loaded.insert(package->name);

  while (const dirent* entry = readdir(directory.get())) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || !loaded.insert(name).second) continue;
    auto package = std::make_unique<Package>(name);
    readDatabaseEntry(*package);
    set.append(std::move(package));
  }
}
