#include "db/ownership.h"

#include <sys/stat.h>

#include <string_view>

#include "db/stored_images.h"
#include "model/layout.h"
#include "model/package.h"
#include "stage/removal.h"

std::string databaseDirectory(const PackageInfo& package) {
  return layout::databaseDirectory(package.name);
}

bool namesFileBelowFlash(const std::string& path) {
  const std::string prefix = layout::kFlashPrefix;
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  // Every component must name an entry of its own directory: an empty one,
  // "." or ".." would make the path name /flash itself, a directory shared
  // with other packages, or something outside.
  size_t start = prefix.size();
  for (;;) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string::npos ? path.size() : slash;
    std::string_view component(path.data() + start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

std::string ownedFilePath(const std::string& recorded) {
  // Owned paths are full target paths below flash; a path relative to flash
  // (an older database) is composed below it. Nothing outside /flash
  // and nothing with a ".." component is ever removed.
  std::string path;
  if (recorded.rfind(layout::kFlashPrefix, 0) == 0)
    path = recorded;
  else if (!recorded.empty() && recorded[0] != '/')
    path = layout::kFlashPrefix + recorded;
  else
    return {};
  return namesFileBelowFlash(path) ? path : std::string();
}

std::vector<const Package*> packagesStaying(const PackageSet& set,
                                            const std::unordered_set<const Package*>& going) {
  std::vector<const Package*> staying;
  for (const auto& record : set.packages)
    if (going.count(record.get()) == 0) staying.push_back(record.get());
  return staying;
}

std::vector<std::string> otherOwners(const std::vector<const Package*>& staying, const Package& package,
                                     const std::string& path) {
  // Owned paths are recorded as full paths below flash (extraction records
  // them so, and the database reads them back so): one lookup per package.
  std::vector<std::string> owners;
  for (const Package* other : staying)
    if (other != &package && other->files.count(path) != 0) owners.push_back(other->name);
  return owners;
}

std::vector<SharedFile> removePackageFiles(Package& package, Manifest& manifest,
                                           const std::vector<const Package*>& staying) {
  std::vector<SharedFile> kept;
  for (const std::string& recorded : package.files) {
    std::string path = ownedFilePath(recorded);
    if (path.empty()) continue;
    // A file that a package staying installed owns too is that package's
    // as much as this one's: it stays.
    std::vector<std::string> others = otherOwners(staying, package, recorded);
    if (path != recorded && others.empty()) others = otherOwners(staying, package, path);
    if (!others.empty()) {
      kept.push_back(SharedFile{path, std::move(others)});
      continue;
    }
    stageRemoval(manifest, path);
  }
  package.files.clear();
  std::string directory = databaseDirectory(package);
  stageRemoval(manifest, directory);
  stageRemoval(manifest, directory + "image");
  stageRemoval(manifest, directory + kImageDigestFile);
  if (package.flags & PackageInfo::kBootImageFlag) {
    struct stat st;
    if (stat(layout::kBootImage, &st) == 0 && st.st_nlink == 1)
      stageRemoval(manifest, layout::kBootImage);
  }
  package.action = ScheduledAction::None;
  return kept;
}
