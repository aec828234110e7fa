#include "stage/removal.h"

#include <sys/stat.h>

#include <vector>

#include "stage/staging_area.h"

namespace {

// Writes pending below a directory that is going away would be committed
// after the removal (moves come second): they would bring the directory back
// with only these files in it. Their temporary files go with them.
void dropPendingBelow(Manifest& manifest, const std::string& directory) {
  const std::string prefix = directory.back() == '/' ? directory : directory + "/";
  std::vector<std::string> below;
  for (auto it = manifest.lower_bound(prefix);
       it != manifest.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    if (it->first.size() == prefix.size()) continue;  // the directory itself, written with its slash
    if (it->second.kind == FileOpKind::MoveStaged) removeStagedFile(it->second.source);
    below.push_back(it->first);
  }
  for (const std::string& target : below) manifest.erase(target);
}

}  // namespace

void stageRemoval(Manifest& manifest, const std::string& path) {
  // A link is removed as a link: what it leads to is not looked at.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    stageOp(manifest, path, {FileOpKind::Remove, {}});
    if (S_ISDIR(st.st_mode)) dropPendingBelow(manifest, path);
    return;
  }
  auto it = manifest.find(path);
  if (it == manifest.end()) return;
  // The pending write is given up; its temporary file goes with it.
  if (it->second.kind == FileOpKind::MoveStaged) removeStagedFile(it->second.source);
  manifest.erase(path);
}

bool reclaimDirectory(Manifest& manifest, const std::string& directory) {
  auto it = manifest.find(directory);
  if (it != manifest.end()) {
    if (it->second.kind != FileOpKind::Remove) return false;
    manifest.erase(directory);
  }
  struct stat st;
  if (stat(directory.c_str(), &st) != 0) return true;
  return S_ISDIR(st.st_mode);
}
