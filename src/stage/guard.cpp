#include "stage/guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "model/layout.h"
#include "platform/files.h"

namespace {

// The path with every link resolved; empty when it cannot be resolved.
std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

// One of the system's places, resolved; as written while it does not exist.
std::string place(const char* path) {
  std::string real = resolved(path);
  return real.empty() ? std::string(path) : real;
}

bool within(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

bool hasDotComponent(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view component(path.data() + start, end - start);
    if (component == "." || component == "..") return true;
    start = end + 1;
  }
  return false;
}

bool refuse() {
  errno = EPERM;
  return false;
}

}  // namespace

bool mayChange(const std::string& path) {
  if (path.size() < 2 || path[0] != '/' || hasDotComponent(path)) return refuse();
  // The directories still missing are made by the installer itself, as real
  // directories: the deepest one that exists is resolved, the rest is added
  // as written.
  const std::string parent = parentDir(path);
  std::string directory = parent;
  std::string real;
  for (;;) {
    real = resolved(directory);
    if (!real.empty()) break;
    if (errno != ENOENT || directory == "/") return refuse();
    directory = parentDir(directory);
  }
  if (parent.size() > directory.size()) {
    size_t start = directory == "/" ? 1 : directory.size() + 1;
    real += (real == "/" ? "" : "/") + parent.substr(start);
  }
  // The places are resolved too: a system may mount or link them elsewhere.
  for (const char* root : {layout::kFlash, layout::kRam, layout::kReadWrite})
    if (within(real, place(root))) return true;
  if (!fileExists(layout::kRam) && within(real, place(layout::kFallbackStaging))) return true;
  return refuse();
}

bool removeLinkAt(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
  return unlink(path.c_str()) == 0;
}

bool isPlainFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool openForWriting(std::ofstream& out, const std::string& path, std::ios::openmode mode) {
  if (out.is_open()) out.close();
  // Made, or found, a regular file without blocking first: a stream opens
  // what stands at the path without asking.
  if (!mayChange(path) || !removeLinkAt(path) || !openFile(path, O_WRONLY | O_CREAT)) {
    out.setstate(std::ios::failbit);
    return false;
  }
  out.clear();
  out.open(path, std::ios::out | std::ios::binary | mode);
  return out.is_open();
}

bool openForWriting(FileWriter& out, const std::string& path, int flags) {
  if (!mayChange(path) || !removeLinkAt(path)) {
    out.close();
    out.setstate(std::ios::failbit);
    return false;
  }
  return out.open(path, O_CREAT | flags);
}
