#include "install/ownership.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "db/package.h"

std::string databaseDirectory(const PackageInfo& package) {
  return "/flash/var/pdb/" + package.name + "/";
}

namespace {

// Writes pending below a directory that is going away would be committed
// after the removal (moves come second): they would bring the directory back
// with only these files in it. Their temporary files go with them.
void dropPendingBelow(Manifest& manifest, const std::string& directory) {
  const std::string prefix = directory.back() == '/' ? directory : directory + "/";
  auto it = manifest.lower_bound(prefix);
  while (it != manifest.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
    if (it->first.size() == prefix.size()) {  // the directory itself, written with its slash
      ++it;
      continue;
    }
    if (it->second.kind == FileOpKind::MoveStaged) unlink(it->second.source.c_str());
    it = manifest.erase(it);
  }
}

}  // namespace

void stageRemoval(Manifest& manifest, const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    stageOp(manifest, path, {FileOpKind::Remove, {}});
    if (S_ISDIR(st.st_mode)) dropPendingBelow(manifest, path);
    return;
  }
  auto it = manifest.find(path);
  if (it == manifest.end()) return;
  // The pending write is given up; its temporary file goes with it.
  if (it->second.kind == FileOpKind::MoveStaged) unlink(it->second.source.c_str());
  manifest.erase(it);
}

bool reclaimDirectory(Manifest& manifest, const std::string& directory) {
  auto it = manifest.find(directory);
  if (it != manifest.end()) {
    if (it->second.kind != FileOpKind::Remove) return false;
    manifest.erase(it);
  }
  struct stat st;
  if (stat(directory.c_str(), &st) != 0) return true;
  return S_ISDIR(st.st_mode);
}

bool namesFileBelowFlash(const std::string& path) {
  const std::string prefix = "/flash/";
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
  // Owned paths are full target paths ("/flash/..."); a path relative to
  // /flash (an older database) is composed below it. Nothing outside /flash
  // and nothing with a ".." component is ever removed.
  std::string path;
  if (recorded.rfind("/flash/", 0) == 0)
    path = recorded;
  else if (!recorded.empty() && recorded[0] != '/')
    path = "/flash/" + recorded;
  else
    return {};
  return namesFileBelowFlash(path) ? path : std::string();
}

void stageStoredImage(Manifest& manifest, const std::string& file, const std::string& directory,
                      bool bootImage) {
  const std::string image = directory + "image";
  if (bootImage) {
    stageMove(manifest, file, kBootImagePath);
    stageSymlink(manifest, kBootImagePath, image);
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
    if (stat(kBootImagePath, &st) == 0 && st.st_nlink == 1)
      stageRemoval(manifest, kBootImagePath);
  }
  package.action = ScheduledAction::None;
}
