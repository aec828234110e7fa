#include "install/ownership.h"

#include <sys/stat.h>
#include <unistd.h>

#include "db/package.h"

namespace {

bool hasDotDotComponent(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string::npos ? path.size() : slash;
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return false;
}

}  // namespace

std::string databaseDirectory(const PackageInfo& package) {
  return "/flash/var/pdb/" + package.name + "/";
}

void stageRemoval(Manifest& manifest, const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    stageOp(manifest, path, {FileOpKind::Remove, {}});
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
  if (path.size() <= 7 || hasDotDotComponent(path)) return {};
  return path;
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
    if (stat("/flash/bootimage", &st) == 0 && st.st_nlink == 1)
      stageRemoval(manifest, "/flash/bootimage");
  }
  package.action = ScheduledAction::None;
}
