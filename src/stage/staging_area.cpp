#include "stage/staging_area.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "model/layout.h"
#include "platform/beneath.h"
#include "platform/early_flush.h"
#include "platform/files.h"
#include "stage/dry_run.h"
#include "stage/guard.h"

namespace {

struct Room {
  bool known = false;
  uint64_t free = 0;  // as the file system told, less a dry run's notes
  uint64_t used = 0;  // staged there since
  uint64_t blockSize = 1;
  // Staged there since the last flush was asked for.
  uint64_t unflushedBytes = 0;
  uint32_t unflushedFiles = 0;
};

// A file system is flushed in the background whenever this much has been
// staged on it since the last time: large enough that a run of a few files
// never starts the helper, small enough that most of a large run's data is
// written while the run still unpacks.
constexpr uint64_t kFlushEveryBytes = 4 << 20;
constexpr uint32_t kFlushEveryFiles = 1024;

// A staged folder takes files at most this many folders deep below it, and
// a run makes at most this many: other files are staged as files of their
// own. What is removed from a staging folder is looked into no deeper than
// kRemovalDepth, which bounds the handles open at once.
constexpr size_t kStagedFolderDepth = 32;
constexpr size_t kMostStagedFolders = 64;
constexpr int kRemovalDepth = kStagedFolderDepth + 8;

// A staged folder of the run.
struct Tree {
  std::string target;  // the folder it becomes
  std::string path;    // where it is staged
  Folder top;
  // The folder (below top) of the last file made in it, and its handle:
  // files come folder by folder, so one handle at a time is enough.
  std::string lastBelow;
  Folder last;
  Folder lastParent;   // the folder above it (null for top)
  uint32_t files = 0;  // made in it and still there
  // No file of it was removed: it takes files (a path in it never names two
  // files in one run) and can be moved whole.
  bool whole = true;
};

// Files a run made in one staging folder and keeps, numbered first to
// first + count - 1.
struct Made {
  std::string folder;
  uint32_t first = 0;
  uint32_t count = 0;
};

// What a run keeps about its staging folders; a forked child starts afresh.
struct Staging {
  std::vector<Made> made;  // in the order made: a package's files form one run
  std::vector<Tree> trees;
  std::map<std::string, Folder> folders;
  std::map<dev_t, Room> rooms;
  bool seeded = false;
  uint32_t nextName = 0;
  std::string ramFolder;  // asked once: is there a RAM disk
};

Staging* current = nullptr;

void forgetInChild() {
  delete current;
  current = nullptr;
}

Staging& staging() {
  static bool registered = false;
  if (!registered) {
    pthread_atfork(nullptr, nullptr, forgetInChild);
    registered = true;
  }
  if (current == nullptr) current = new Staging;
  return *current;
}

// The folder at or nearest above folder that exists.
Folder existingFolder(const std::string& folder) {
  Folder handle;
  if (lookUpFolder(folder, handle) == FolderState::Refused) return nullptr;
  return handle;
}

// The room of the file system that folder (an existing folder) is on.
Room* roomOn(const FolderHandle& folder, bool fresh) {
  Room& room = staging().rooms[folder.device];
  if (room.known && !fresh) return &room;
  struct statfs fs;
  if (fstatfs(folder.fd.get(), &fs) != 0) return nullptr;
  room.known = true;
  room.blockSize = std::max<uint64_t>(1, static_cast<uint64_t>(fs.f_bsize));
  room.free = static_cast<uint64_t>(fs.f_bfree) * static_cast<uint64_t>(fs.f_bsize);
  room.used = 0;
  // A dry run's scratch files take their room where the run would have
  // written them.
  if (dryRun()) room.free -= std::min(room.free, scratchBytesOn(folder.device));
  return &room;
}

Room* roomOf(const std::string& folder, bool fresh, Folder* found = nullptr) {
  Folder handle = existingFolder(folder);
  if (!handle) return nullptr;
  if (found != nullptr) *found = handle;
  return roomOn(*handle, fresh);
}

uint64_t roomLeft(const Room* room) {
  if (room == nullptr) return 0;
  return room->free > room->used ? room->free - room->used : 0;
}

void countStaged(Room& room, const FolderHandle& folder, uint64_t bytes) {
  // Whole blocks: a file of one byte takes one.
  room.used += (bytes + room.blockSize - 1) / room.blockSize * room.blockSize;
  room.unflushedBytes += bytes;
  if (++room.unflushedFiles < kFlushEveryFiles && room.unflushedBytes < kFlushEveryBytes) return;
  room.unflushedBytes = 0;
  room.unflushedFiles = 0;
  // A dry run's files are scratch: nothing of them is kept.
  if (!dryRun()) flushInBackground(folder.fd.get());
}

}  // namespace

std::string stagingFolderFor(const std::string& target) {
  std::string place = layout::placeOf(target);
  if (place == layout::kRam || place == layout::kFallbackStaging) return ramStagingFolder();
  return place.empty() ? std::string() : layout::stagingFolder(place);
}

std::string ramStagingFolder() {
  Staging& s = staging();
  if (s.ramFolder.empty())
    s.ramFolder = layout::stagingFolder(fileExists(layout::kStaging) ? layout::kStaging
                                                                     : layout::kFallbackStaging);
  return s.ramFolder;
}

Folder preparedStagingFolder(const std::string& folder) {
  Staging& s = staging();
  auto found = s.folders.find(folder);
  return found != s.folders.end() ? found->second : nullptr;
}

Folder prepareStagingFolder(const std::string& folder) {
  Staging& s = staging();
  auto found = s.folders.find(folder);
  if (found != s.folders.end()) return found->second;
  if (!mayChange(folder + "/x")) return nullptr;
  Folder handle = openFolder(folder, true);
  if (handle) s.folders.insert({folder, handle});
  return handle;
}

bool inStagingFolder(const std::string& path) {
  const std::string folder = stagingFolderFor(path);
  if (folder.empty()) return false;
  const std::string prefix = folder + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
         path.find('/', prefix.size()) == std::string::npos;
}

uint64_t stagingRoom(const std::string& folder, bool fresh) { return roomLeft(roomOf(folder, fresh)); }

uint64_t stagingRoomIn(const FolderHandle& folder, bool fresh) {
  return roomLeft(roomOn(folder, fresh));
}

void noteStagedBytes(const std::string& folder, uint64_t bytes) {
  Folder handle;
  Room* room = roomOf(folder, false, &handle);
  if (room != nullptr) countStaged(*room, *handle, bytes);
}

void noteStagedBytesIn(const FolderHandle& folder, uint64_t bytes) {
  Room* room = roomOn(folder, false);
  if (room != nullptr) countStaged(*room, folder, bytes);
}

namespace {

const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The number a staging file name was made from; false for any other name.
bool numberOfName(const std::string& name, uint32_t& number) {
  if (name.size() != 9 || name.compare(0, 3, "tmp") != 0) return false;
  uint64_t value = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    const char* at = std::strchr(kLetters, name[i]);
    if (name[i] == '\0' || at == nullptr) return false;
    value = value * 62 + static_cast<uint64_t>(at - kLetters);
  }
  if (value > UINT32_MAX) return false;
  number = static_cast<uint32_t>(value);
  return true;
}

// The index in made of the run that holds the staging file at path (number
// receives its number), or made.size() when the run keeps no such file.
size_t runHolding(const std::vector<Made>& made, const std::string& path, uint32_t& number) {
  if (!numberOfName(nameOf(path), number)) return made.size();
  const std::string folder = folderOf(path);
  for (size_t i = 0; i < made.size(); ++i)
    if (made[i].folder == folder && number - made[i].first < made[i].count) return i;
  return made.size();
}

// The run no longer keeps the staging file at path: its run is split around it.
void forgetMadeStagedFile(const std::string& path) {
  if (current == nullptr) return;
  std::vector<Made>& made = current->made;
  uint32_t number = 0;
  const size_t i = runHolding(made, path, number);
  if (i == made.size()) return;
  const uint32_t offset = number - made[i].first;
  const Made after{made[i].folder, number + 1, made[i].count - offset - 1};
  made[i].count = offset;
  if (after.count != 0) made.insert(made.begin() + static_cast<std::ptrdiff_t>(i) + 1, after);
  if (made[i].count == 0) made.erase(made.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace

void noteMadeStagedFile(const std::string& folder, uint32_t number) {
  std::vector<Made>& made = staging().made;
  if (!made.empty() && made.back().folder == folder && made.back().count < UINT32_MAX &&
      made.back().first + made.back().count == number) {
    ++made.back().count;
    return;
  }
  made.push_back({folder, number, 1});
}

namespace {
Tree* treeHolding(const std::string& path, bool itself);
}  // namespace

bool madeByThisRun(const std::string& path) {
  uint32_t number = 0;
  if (current == nullptr) return false;
  if (inStagingFolder(path) && runHolding(current->made, path, number) < current->made.size())
    return true;
  // A staged folder of the run, or a file made in it (with O_EXCL).
  return treeHolding(path, true) != nullptr;
}

std::string stagingFileName(uint32_t number) {
  // The first letter the most significant: files staged one after another
  // share all but the last letters, which keeps the manifest small.
  std::string name = "tmp000000";
  for (size_t i = name.size(); i > 3; --i) {
    name[i - 1] = kLetters[number % 62];
    number /= 62;
  }
  return name;
}

namespace {

// The number of the next staging name to try.
uint32_t nextNumber() {
  Staging& s = staging();
  if (!s.seeded) {
    // Names need only be new in the folder (a clash is retried); a random
    // start keeps clashes with a saved run's files rare.
    if (getrandom(&s.nextName, sizeof s.nextName, GRND_NONBLOCK) != sizeof s.nextName)
      s.nextName = static_cast<uint32_t>(time(nullptr)) ^ (static_cast<uint32_t>(getpid()) << 16);
    s.seeded = true;
  }
  return s.nextName++;
}

}  // namespace

Fd createStagingFile(const FolderHandle& folder, std::string& name, uint32_t& number) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    number = nextNumber();
    name = stagingFileName(number);
    Fd fd(openat(folder.fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0600));
    if (fd || errno != EEXIST) return fd;
  }
  return Fd();
}

namespace {

// The run's staged folder that path is in (or is, with itself); null when none.
Tree* treeHolding(const std::string& path, bool itself) {
  if (current == nullptr) return nullptr;
  for (Tree& tree : current->trees)
    if (liesBelow(path, tree.path) || (itself && path == tree.path)) return &tree;
  return nullptr;
}

// The handle of the folder below top (empty: top itself), with the folders
// missing on the way made as real directories; never through a link.
Folder makeFolderBelow(const Folder& top, std::string_view below) {
  if (below.empty()) return top;
  Fd at;
  int base = top->fd.get();
  size_t start = 0;
  while (start < below.size()) {
    size_t end = below.find('/', start);
    if (end == std::string_view::npos) end = below.size();
    const std::string name(below.substr(start, end - start));
    if (mkdirat(base, name.c_str(), 0777) != 0 && errno != EEXIST) return nullptr;
    Fd next(openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return nullptr;
    at = std::move(next);
    base = at.get();
    start = end + 1;
  }
  auto handle = std::make_shared<FolderHandle>();
  handle->fd = std::move(at);
  handle->device = top->device;
  return handle;
}

// Removes the folder name of the folder parent with everything in it,
// never following a link: a link in it goes as a link. What lies deeper
// than depth allows stays (and so do the folders above it).
void removeFolderAt(int parent, const char* name, int depth) {
  if (depth > kRemovalDepth) return;
  Fd fd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;
  DirHandle dir(fdopendir(fd.get()));
  if (!dir) return;
  fd.release();  // the handle owns it now
  while (const dirent* entry = readdir(dir.get())) {
    const char* entryName = entry->d_name;
    if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) continue;
    if (unlinkat(dirfd(dir.get()), entryName, 0) != 0 && errno == EISDIR)
      removeFolderAt(dirfd(dir.get()), entryName, depth + 1);
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

// Removes a staged folder of the run with what it holds.
void removeTree(const Tree& tree) {
  Folder staging = preparedStagingFolder(folderOf(tree.path));
  if (staging) removeFolderAt(staging->fd.get(), nameOf(tree.path).c_str(), 0);
  forgetFolders(tree.path);
}

}  // namespace

void removeStagedFile(const std::string& path) {
  if (inStagingFolder(path)) {
    forgetMadeStagedFile(path);
    Folder folder = prepareStagingFolder(folderOf(path));
    if (folder) unlinkat(folder->fd.get(), nameOf(path).c_str(), 0);
    return;
  }
  if (inStagedFolder(path)) {
    if (Tree* tree = treeHolding(path, false)) {
      // The folder no longer holds what the manifest moves into place: it
      // takes no more files, and its files are moved one by one.
      tree->whole = false;
      const std::string below = path.substr(tree->path.size() + 1);
      const size_t slash = below.rfind('/');
      const Fd folder = openFolderBeneath(
          tree->top->fd.get(), std::string_view(below).substr(0, slash == std::string::npos ? 0 : slash));
      if (folder && unlinkat(folder.get(), nameOf(path).c_str(), 0) == 0 && tree->files > 0)
        --tree->files;
      if (tree->files == 0) {
        // Its last file went: so does the folder.
        removeTree(*tree);
        current->trees.erase(current->trees.begin() + (tree - current->trees.data()));
      }
      return;
    }
    // A saved run's file: through its folders, never a link.
    Folder folder;
    if (folderFor(path, folder) == FolderState::Present)
      unlinkat(folder->fd.get(), nameOf(path).c_str(), 0);
    return;
  }
  unlink(path.c_str());
}

bool inStagedFolder(const std::string& path, bool itself) {
  const std::string folder = stagingFolderFor(path);
  if (folder.empty() || !liesBelow(path, folder)) return false;
  const size_t start = folder.size() + 1;
  const size_t slash = path.find('/', start);
  uint32_t number = 0;
  if (!numberOfName(path.substr(start, slash == std::string::npos ? slash : slash - start), number))
    return false;
  return slash == std::string::npos ? itself : slash + 1 < path.size();
}

bool createInStagedFolder(const FolderHandle& stagingAt, const std::string& stagingFolder,
                          const std::string& target, StagedFolderFile& made) {
  Staging& s = staging();
  const std::string folder = folderOf(target);
  Tree* tree = nullptr;
  for (Tree& known : s.trees)
    if (folder == known.target || liesBelow(folder, known.target)) tree = &known;
  if (tree == nullptr) {
    Folder handle;
    if (lookUpFolder(folder, handle) != FolderState::Missing) return false;
    // The topmost missing folder on the way, below a folder that exists on
    // the staging folder's file system (the move is then a rename).
    std::string top = folder;
    for (;;) {
      const std::string parent = folderOf(top);
      const FolderState state = lookUpFolder(parent, handle);
      if (state == FolderState::Missing) {
        top = parent;
        continue;
      }
      if (state != FolderState::Present || !handle || handle->device != stagingAt.device)
        return false;
      break;
    }
    if (s.trees.size() >= kMostStagedFolders) return false;
    std::string name;
    for (int attempt = 0; attempt < 100 && name.empty(); ++attempt) {
      name = stagingFileName(nextNumber());
      // Made as the commit would make the folder: 0777 less the umask.
      if (mkdirat(stagingAt.fd.get(), name.c_str(), 0777) != 0) {
        if (errno != EEXIST) return false;
        name.clear();
      }
    }
    if (name.empty()) return false;
    Fd fd(openat(stagingAt.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    auto opened = std::make_shared<FolderHandle>();
    opened->fd = std::move(fd);
    opened->device = stagingAt.device;
    s.trees.push_back(Tree{top, stagingFolder + "/" + name, opened, {}, opened, nullptr, 0, true});
    tree = &s.trees.back();
  }
  if (!tree->whole) return false;
  // Below the staged folder: plain names only, not too deep.
  const std::string_view below =
      folder == tree->target ? std::string_view() : std::string_view(folder).substr(tree->target.size() + 1);
  if (std::count(below.begin(), below.end(), '/') >= static_cast<std::ptrdiff_t>(kStagedFolderDepth) ||
      (!below.empty() && (below.front() == '/' || below.back() == '/')) ||
      below.find("//") != std::string_view::npos)
    return false;
  if (tree->lastBelow != below) {
    // The next folder is most often one beside the last: made from the
    // folder above both.
    const size_t slash = below.rfind('/');
    const std::string_view parent = slash == std::string_view::npos ? std::string_view() : below.substr(0, slash);
    const size_t lastSlash = tree->lastBelow.rfind('/');
    const std::string_view lastParent = lastSlash == std::string::npos
                                            ? std::string_view()
                                            : std::string_view(tree->lastBelow).substr(0, lastSlash);
    Folder above = parent.empty() ? tree->top
                   : tree->lastParent && parent == lastParent ? tree->lastParent
                   : parent == tree->lastBelow                 ? tree->last
                                                               : makeFolderBelow(tree->top, parent);
    Folder at = above ? makeFolderBelow(above, below.substr(parent.empty() ? 0 : slash + 1)) : nullptr;
    if (!at) return false;
    tree->lastParent = below.empty() ? nullptr : std::move(above);
    tree->last = std::move(at);
    tree->lastBelow = below;
  }
  const std::string name = nameOf(target);
  Fd fd(openat(tree->last->fd.get(), name.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  ++tree->files;
  made.fd = std::move(fd);
  made.source = tree->path + target.substr(tree->target.size());
  made.folder = tree->last;
  made.top = tree->top;
  made.below = target.substr(tree->target.size() + 1);
  return true;
}

std::vector<WholeStagedFolder> wholeStagedFolders() {
  std::vector<WholeStagedFolder> folders;
  if (current == nullptr) return folders;
  for (const Tree& tree : current->trees)
    if (tree.whole && tree.files > 0) folders.push_back({tree.target, tree.path, tree.files});
  return folders;
}

void removeStagedFolders() {
  if (current == nullptr) return;
  for (const Tree& tree : current->trees) removeTree(tree);
  current->trees.clear();
}

void sweepStagingFolders() {
  if (current != nullptr) {
    current->made.clear();
    current->trees.clear();
  }
  for (const char* place : layout::kStagingPlaces) {
    // The place may be a link (it is followed, as for every change); below
    // it, nothing is.
    Fd top(open(place, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) continue;
    Fd folder = openFolderBeneath(top.get(), std::string(layout::kStagingFolder).substr(1));
    if (!folder) continue;
    DirHandle dir(fdopendir(folder.get()));
    if (!dir) continue;
    folder.release();  // the handle owns it now
    while (const dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // A link is removed as a link; a staged folder goes with what it
      // holds; any other folder someone made here is left.
      uint32_t number = 0;
      if (unlinkat(dirfd(dir.get()), name.c_str(), 0) != 0 && errno == EISDIR &&
          numberOfName(name, number))
        removeFolderAt(dirfd(dir.get()), name.c_str(), 0);
    }
  }
}

void releaseStagingFolders() {
  for (const char* place : layout::kStagingPlaces) {
    const std::string folder = layout::stagingFolder(place);
    if (rmdir(folder.c_str()) == 0 || errno == ENOENT) rmdir(parentDir(folder).c_str());
    forgetFolders(parentDir(folder));
  }
  if (current != nullptr) current->folders.clear();
}
