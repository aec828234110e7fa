#include "stage/staging_area.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "model/layout.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "stage/dry_run.h"
#include "stage/guard.h"

namespace {

// The device of the nearest existing directory at or above path.
bool deviceOf(const std::string& path, dev_t& device) {
  std::string dir = path;
  struct stat st;
  while (stat(dir.c_str(), &st) != 0) {
    if (dir == "/" || dir == ".") return false;
    dir = parentDir(dir);
  }
  device = st.st_dev;
  return true;
}

// Opens every component of folder below "/" without following a link.
Fd openFolderNoFollow(const std::string& folder) {
  Fd current(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  size_t start = 1;
  while (current && start < folder.size()) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    const std::string component = folder.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    current = Fd(openat(current.get(), component.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

}  // namespace

std::string stagingFolderFor(const std::string& target) {
  std::string place = layout::placeOf(target);
  if (place == layout::kRam || place == layout::kFallbackStaging) return ramStagingFolder();
  return place.empty() ? std::string() : layout::stagingFolder(place);
}

std::string ramStagingFolder() {
  return layout::stagingFolder(fileExists(layout::kStaging) ? layout::kStaging
                                                            : layout::kFallbackStaging);
}

bool prepareStagingFolder(const std::string& folder) {
  if (!mayChange(folder + "/x")) return false;
  makeDirs(folder);
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

bool inStagingFolder(const std::string& path) {
  const std::string folder = stagingFolderFor(path);
  if (folder.empty()) return false;
  const std::string prefix = folder + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
         path.find('/', prefix.size()) == std::string::npos;
}

uint64_t stagingRoom(const std::string& folder) {
  std::string dir = folder;
  struct statfs fs;
  while (statfs(dir.c_str(), &fs) != 0) {
    if (dir == "/" || dir == ".") return 0;
    dir = parentDir(dir);
  }
  uint64_t freeBytes = static_cast<uint64_t>(fs.f_bfree) * static_cast<uint64_t>(fs.f_bsize);
  // A dry run's scratch files take their room where the run would have
  // written them.
  dev_t device;
  if (dryRun() && deviceOf(dir, device)) freeBytes -= std::min(freeBytes, scratchBytesOn(device));
  return freeBytes;
}

void sweepStagingFolders() {
  for (const char* place : layout::kStagingPlaces) {
    Fd folder = openFolderNoFollow(layout::stagingFolder(place));
    if (!folder) continue;
    DirHandle dir(fdopendir(folder.get()));
    if (!dir) continue;
    folder.release();  // the handle owns it now
    while (const dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // A link is removed as a link; a folder someone made here is left.
      unlinkat(dirfd(dir.get()), name.c_str(), 0);
    }
  }
}

void releaseStagingFolders() {
  for (const char* place : layout::kStagingPlaces) {
    const std::string folder = layout::stagingFolder(place);
    if (rmdir(folder.c_str()) == 0 || errno == ENOENT) rmdir(parentDir(folder).c_str());
  }
}
