#include "db/ownership.h"

#include <sys/stat.h>

#include <string_view>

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

void stageStoredImage(Manifest& manifest, const std::string& file, const std::string& directory,
                      bool bootImage) {
  const std::string image = directory + "image";
  if (bootImage) {
    stageMove(manifest, file, layout::kBootImage);
    stageSymlink(manifest, layout::kBootImage, image);
  } else {
    stageMove(manifest, file, image);
  }
}

void removePackageFiles(Package& package, Manifest& manifest) {
  for (const std::string& recorded : package.files) {
    std::string path = ownedFilePath(recorded);
    if (!path.empty()) stageRemoval(manifest, path);
  }
  package.files.clear();
  std::string directory = databaseDirectory(package);
  stageRemoval(manifest, directory);
  stageRemoval(manifest, directory + "image");
  if (package.flags & PackageInfo::kBootImageFlag) {
    struct stat st;
    if (stat(layout::kBootImage, &st) == 0 && st.st_nlink == 1)
      stageRemoval(manifest, layout::kBootImage);
  }
  package.action = ScheduledAction::None;
}
