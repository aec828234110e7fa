#include "stage/removal.h"

#include <sys/stat.h>
#include <unistd.h>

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
