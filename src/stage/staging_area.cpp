#include "stage/staging_area.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>

#include "model/layout.h"
#include "platform/beneath.h"
#include "platform/files.h"
#include "stage/dry_run.h"
#include "stage/guard.h"

namespace {

struct Room {
  bool known = false;
  uint64_t free = 0;  // as the file system told, less a dry run's notes
  uint64_t used = 0;  // staged there since
  uint64_t blockSize = 1;
};

// What a run keeps about its staging folders; a forked child starts afresh.
struct Staging {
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

Room* roomOf(const std::string& folder, bool fresh) {
  Folder handle = existingFolder(folder);
  if (!handle) return nullptr;
  Room& room = staging().rooms[handle->device];
  if (room.known && !fresh) return &room;
  struct statfs fs;
  if (fstatfs(handle->fd.get(), &fs) != 0) return nullptr;
  room.known = true;
  room.blockSize = std::max<uint64_t>(1, static_cast<uint64_t>(fs.f_bsize));
  room.free = static_cast<uint64_t>(fs.f_bfree) * static_cast<uint64_t>(fs.f_bsize);
  room.used = 0;
  // A dry run's scratch files take their room where the run would have
  // written them.
  if (dryRun()) room.free -= std::min(room.free, scratchBytesOn(handle->device));
  return &room;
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

Folder prepareStagingFolder(const std::string& folder) {
  Staging& s = staging();
  auto found = s.folders.find(folder);
  if (found != s.folders.end()) return found->second;
  if (!mayChange(folder + "/x")) return nullptr;
  Folder handle = openFolder(folder, true);
  if (handle) s.folders.emplace(folder, handle);
  return handle;
}

bool inStagingFolder(const std::string& path) {
  const std::string folder = stagingFolderFor(path);
  if (folder.empty()) return false;
  const std::string prefix = folder + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
         path.find('/', prefix.size()) == std::string::npos;
}

uint64_t stagingRoom(const std::string& folder, bool fresh) {
  const Room* room = roomOf(folder, fresh);
  if (room == nullptr) return 0;
  return room->free > room->used ? room->free - room->used : 0;
}

void noteStagedBytes(const std::string& folder, uint64_t bytes) {
  Room* room = roomOf(folder, false);
  if (room == nullptr) return;
  // Whole blocks: a file of one byte takes one.
  room->used += (bytes + room->blockSize - 1) / room->blockSize * room->blockSize;
}

std::string stagingFileName(uint32_t number) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // The first letter the most significant: files staged one after another
  // share all but the last letters, which keeps the manifest small.
  std::string name = "tmp000000";
  for (size_t i = name.size(); i > 3; --i) {
    name[i - 1] = kLetters[number % 62];
    number /= 62;
  }
  return name;
}

Fd createStagingFile(const FolderHandle& folder, std::string& name, uint32_t& number) {
  Staging& s = staging();
  if (!s.seeded) {
    // Names need only be new in the folder (a clash is retried); a random
    // start keeps clashes with a saved run's files rare.
    if (getrandom(&s.nextName, sizeof s.nextName, GRND_NONBLOCK) != sizeof s.nextName)
      s.nextName = static_cast<uint32_t>(time(nullptr)) ^ (static_cast<uint32_t>(getpid()) << 16);
    s.seeded = true;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    number = s.nextName++;
    name = stagingFileName(number);
    Fd fd(openat(folder.fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0600));
    if (fd || errno != EEXIST) return fd;
  }
  return Fd();
}

void removeStagedFile(const std::string& path) {
  if (inStagingFolder(path)) {
    Folder folder = prepareStagingFolder(folderOf(path));
    if (folder) unlinkat(folder->fd.get(), nameOf(path).c_str(), 0);
    return;
  }
  unlink(path.c_str());
}

void sweepStagingFolders() {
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
      // A link is removed as a link; a folder someone made here is left.
      unlinkat(dirfd(dir.get()), name.c_str(), 0);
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
