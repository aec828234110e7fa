#include "stage/folders.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <unordered_map>

#include "model/layout.h"

namespace {

// Folders looked up are remembered up to this many; then the run starts
// afresh (handles still in use stay open with their users).
constexpr size_t kKnownLimit = 512;

struct Known {
  FolderState state = FolderState::Refused;
  Folder handle;  // the folder, or for a missing one the deepest that exists
};

const char* const kPlaces[] = {layout::kFlash, layout::kRam, layout::kReadWrite,
                               layout::kFallbackStaging};
constexpr size_t kPlaceCount = sizeof kPlaces / sizeof kPlaces[0];

struct Run {
  bool placesOpen = false;
  bool fallbackIsPlace = false;
  int making = 0;  // openFolder calls under way: no fresh start meanwhile
  Folder root;                 // "/"
  Folder places[kPlaceCount];  // null: the place does not exist (yet)
  std::unordered_map<std::string, Known> known;
};

Run* current = nullptr;
BeneathWalk walk = BeneathWalk::Auto;

void forgetRunInChild() {
  // The child's copies of the handles close with it; it may enter another root.
  delete current;
  current = nullptr;
}

Folder handleOf(Fd fd) {
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) return nullptr;
  auto handle = std::make_shared<FolderHandle>();
  handle->fd = std::move(fd);
  handle->device = st.st_dev;
  return handle;
}

Folder openPlace(const char* place) {
  // A place may be a link or a mount elsewhere: it is followed, once.
  return handleOf(Fd(open(place, O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

Run& run() {
  static bool registered = false;
  if (!registered) {
    pthread_atfork(nullptr, nullptr, forgetRunInChild);
    registered = true;
  }
  if (current == nullptr) current = new Run;
  Run& r = *current;
  if (!r.placesOpen) {
    r.placesOpen = true;
    r.root = openPlace("/");
    for (size_t i = 0; i < kPlaceCount; ++i) r.places[i] = openPlace(kPlaces[i]);
    // The fallback staging place counts only where there is no RAM disk.
    struct stat st;
    r.fallbackIsPlace = stat(layout::kRam, &st) != 0;
  }
  return r;
}

// The index of the place path lies in (or is), or -1.
int placeOf(const Run& r, const std::string& path, std::string_view& relative) {
  for (size_t i = 0; i < kPlaceCount; ++i) {
    if (kPlaces[i] == layout::kFallbackStaging && !r.fallbackIsPlace) continue;
    const std::string_view place = kPlaces[i];
    if (path.compare(0, place.size(), place) != 0) continue;
    if (path.size() == place.size()) {
      relative = {};
      return static_cast<int>(i);
    }
    if (path[place.size()] != '/') continue;
    relative = std::string_view(path).substr(place.size() + 1);
    return static_cast<int>(i);
  }
  return -1;
}

bool dotComponent(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component == "." || component == "..") return true;
    start = end + 1;
  }
  return false;
}

// path without trailing slashes ("/" stays).
std::string_view trimmedView(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return std::string_view(path).substr(0, end);
}

std::string trimmed(const std::string& path) { return std::string(trimmedView(path)); }

// Remembered folders come with every folder above them (below the places),
// so that forgetting a folder finds what lies below it. The run starts
// afresh only between lookups, never within one.
FolderState remember(Run& r, const std::string& folder, FolderState state, Folder handle) {
  r.known[folder] = Known{state, handle};
  return state;
}

Run& freshEnough() {
  Run& r = run();
  if (r.making == 0 && r.known.size() >= kKnownLimit) r.known.clear();
  return r;
}

FolderState lookUp(Run& r, const std::string& folder, Folder& handle) {
  handle = nullptr;
  auto found = r.known.find(folder);
  if (found != r.known.end()) {
    handle = found->second.handle;
    return found->second.state;
  }
  std::string_view relative;
  const int place = placeOf(r, folder, relative);
  if (place < 0) return FolderState::Refused;
  if (relative.empty()) {
    handle = r.places[place];
    if (handle) return FolderState::Present;
    // A place that does not exist yet is made as a real directory.
    handle = r.root;
    return handle ? FolderState::Missing : FolderState::Refused;
  }
  // Below a folder already known, one step from it.
  const std::string parent = folderOf(folder);
  Folder above;
  const FolderState parentState = lookUp(r, parent, above);
  if (parentState != FolderState::Present) {
    handle = above;
    return remember(r, folder, parentState, above);
  }
  Fd fd = openFolderBeneath(above->fd.get(), nameOf(folder), walk);
  if (fd) {
    handle = handleOf(std::move(fd));
    return remember(r, folder, handle ? FolderState::Present : FolderState::Refused, handle);
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    handle = above;
    return remember(r, folder, errno == ENOENT ? FolderState::Missing : FolderState::Blocked, above);
  }
  // A link (ELOOP) or anything else in the way.
  return remember(r, folder, FolderState::Refused, nullptr);
}

// Makes the folder at path and what is missing above it.
Folder makeFolder(Run& r, const std::string& path);

}  // namespace

std::string folderOf(const std::string& path) {
  const std::string_view whole = trimmedView(path);
  const size_t slash = whole.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? std::string("/") : std::string(whole.substr(0, slash));
}

std::string nameOf(const std::string& path) {
  const std::string_view whole = trimmedView(path);
  const size_t slash = whole.rfind('/');
  return std::string(slash == std::string_view::npos ? whole : whole.substr(slash + 1));
}

bool liesBelow(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

FolderState lookUpFolder(const std::string& folder, Folder& handle) {
  handle = nullptr;
  if (folder.empty() || folder[0] != '/' || dotComponent(folder)) {
    errno = EPERM;
    return FolderState::Refused;
  }
  // Most names come without a trailing slash: no copy is made for them.
  Run& r = freshEnough();
  const FolderState state = folder.size() == trimmedView(folder).size()
                                ? lookUp(r, folder, handle)
                                : lookUp(r, trimmed(folder), handle);
  if (state == FolderState::Refused) errno = EPERM;
  if (state == FolderState::Blocked) errno = ENOTDIR;
  return state;
}

Folder openFolder(const std::string& folder, bool make) {
  Folder handle;
  const FolderState state = lookUpFolder(folder, handle);
  if (state == FolderState::Present) return handle;
  if (state == FolderState::Refused || state == FolderState::Blocked) return nullptr;
  if (!make) {
    errno = ENOENT;
    return nullptr;
  }
  Run& r = run();
  ++r.making;
  handle = makeFolder(r, trimmed(folder));
  --r.making;
  return handle;
}

namespace {

Folder makeFolder(Run& r, const std::string& path) {
  std::string_view relative;
  const int place = placeOf(r, path, relative);
  if (relative.empty()) {
    // The place itself.
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return nullptr;
    r.places[place] = openPlace(path.c_str());
    if (!r.places[place]) return nullptr;
    r.known.clear();  // what was missing below it is looked up again
    return r.places[place];
  }
  Folder parent = openFolder(folderOf(path), true);
  if (!parent) return nullptr;
  const std::string name = nameOf(path);
  if (mkdirat(parent->fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return nullptr;
  Fd fd = openFolderBeneath(parent->fd.get(), name, walk);
  if (!fd) {
    if (errno == ELOOP) errno = EPERM;
    return nullptr;
  }
  Folder handle = handleOf(std::move(fd));
  if (handle) remember(r, path, FolderState::Present, handle);
  return handle;
}

}  // namespace

void forgetFolders(const std::string& path) {
  if (current == nullptr) return;
  const std::string folder = trimmed(path);
  // Nothing below a folder is known unless the folder is.
  if (current->known.count(folder) == 0) return;
  const std::string below = folder + "/";
  for (auto it = current->known.begin(); it != current->known.end();) {
    if (it->first == folder || it->first.compare(0, below.size(), below) == 0)
      it = current->known.erase(it);
    else
      ++it;
  }
}

void setFolderWalk(BeneathWalk chosen) {
  walk = chosen;
  if (current != nullptr) current->known.clear();
}
