#include "stage/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "model/layout.h"
#include "platform/beneath.h"
#include "platform/files.h"
#include "platform/two_hands.h"
#include "stage/dry_run.h"
#include "stage/guard.h"
#include "stage/staging_area.h"

namespace {

constexpr uint64_t kStagingReserve = 65536;
constexpr int64_t kShrinkReserve = 32768;

// True when a file of size fits in folder with the reserve to spare. The
// file system is asked again only when the run's own count says no after it
// staged something there: the count rounds every file up to whole blocks,
// so it errs on the safe side.
bool fits(const std::string& folder, uint64_t size) {
  if (size + kStagingReserve < stagingRoom(folder)) return true;
  return size + kStagingReserve < stagingRoom(folder, true);
}

bool fitsIn(const FolderHandle& folder, uint64_t size) {
  if (size + kStagingReserve < stagingRoomIn(folder)) return true;
  return size + kStagingReserve < stagingRoomIn(folder, true);
}

// The scratch directory of a dry run, opened once.
Folder scratchFolder() {
  static std::string opened;
  static Folder handle;
  if (!handle || opened != dryRunDirectory()) {
    opened = dryRunDirectory();
    Fd fd(open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) return nullptr;
    auto made = std::make_shared<FolderHandle>();
    made->fd = std::move(fd);
    made->device = st.st_dev;
    handle = made;
  }
  return handle;
}

// The device of the nearest existing folder at or above path; the last one
// asked is remembered.
class DeviceOf {
 public:
  bool find(const std::string& path, dev_t& device) {
    std::string dir = parentDir(path);
    if (known_ && dir == folder_) {
      device = device_;
      return true;
    }
    folder_ = dir;
    struct stat st;
    while (!(known_ = stat(dir.c_str(), &st) == 0) && dir != "/" && dir != ".") dir = parentDir(dir);
    device_ = known_ ? st.st_dev : 0;
    device = device_;
    return known_;
  }

 private:
  bool known_ = false;
  std::string folder_;
  dev_t device_ = 0;
};

struct FsRoom {
  std::string mountPath;
  int64_t blockSize = 1;
  int64_t freeBlocks = 0;
  int64_t freeBlocksAtStart = 0;

  explicit FsRoom(std::string path) : mountPath(std::move(path)) {
    struct statfs fs;
    if (statfs(mountPath.c_str(), &fs) == 0) {
      blockSize = static_cast<int64_t>(fs.f_bsize);
      freeBlocks = freeBlocksAtStart = static_cast<int64_t>(fs.f_bfree);
    }
    // A dry run's scratch files take their room where the run would have
    // written them.
    struct stat st;
    if (dryRun() && stat(mountPath.c_str(), &st) == 0) {
      freeBlocksAtStart -= scratchBlocksOn(st.st_dev, blockSize);
      freeBlocks = freeBlocksAtStart;
    }
  }

  bool holds(const std::string& path) const {
    return path.size() > mountPath.size() && path.compare(0, mountPath.size(), mountPath) == 0 &&
           path[mountPath.size()] == '/';
  }

  int64_t blocksOf(int64_t size) const { return (size + blockSize - 1) / blockSize; }

  void credit(const std::string& target) {
    struct stat st;
    if (stat(target.c_str(), &st) == 0) freeBlocks += blocksOf(st.st_size);
  }

  int64_t room() const {
    int64_t bytes = freeBlocks * blockSize;
    if (freeBlocks < freeBlocksAtStart) bytes -= kShrinkReserve;
    return bytes;
  }
};

}  // namespace

StagedFile::~StagedFile() { (void)close(); }

bool StagedFile::close() {
  const bool wasOpen = is_open();
  const bool closed = FdWriter::close();
  if (wasOpen && countInFolder_ && folder_)
    noteStagedBytesIn(*folder_, written());
  else if (wasOpen && !roomFolder_.empty())
    noteStagedBytes(roomFolder_, written());
  roomFolder_.clear();
  countInFolder_ = false;
  return closed;
}

StagedFile& createStagedFile(StagedFile& out, Manifest& manifest, const std::string& target,
                             uint32_t size, uint32_t mode) {
  if (out.is_open()) (void)out.close();
  out.folder_ = nullptr;
  out.top_ = nullptr;
  out.below_.clear();
  if (!mayChange(target)) {
    // A target outside the system's places, or behind a link that leads
    // there, is refused like a file that cannot be created.
    out.open(Fd());
    return out;
  }
  // Beside the target's place when that has room for it (the commit is then
  // a rename), else in RAM (the commit then copies it first). A staging
  // folder the run holds already answers for its room by its handle.
  std::string folder;
  Folder handle;
  if (size != 0) {
    std::string near = stagingFolderFor(target);
    Folder prepared = near.empty() || dryRun() ? nullptr : preparedStagingFolder(near);
    if (prepared ? fitsIn(*prepared, size) : !near.empty() && fits(near, size)) {
      folder = std::move(near);
      handle = std::move(prepared);
    }
  }
  if (!folder.empty() && !dryRun()) {
    // A target whose folder is new goes into the staged folder of that folder.
    if (!handle) handle = prepareStagingFolder(folder);
    StagedFolderFile made;
    if (handle && createInStagedFolder(*handle, folder, target, made)) {
      if (mode != 0 && fchmod(made.fd.get(), mode) != 0) {
        const int code = errno;
        removeStagedFile(made.source);
        errno = code;
        out.open(Fd());
        return out;
      }
      stageOp(manifest, target, {FileOpKind::MoveStaged, std::move(made.source)});
      out.open(std::move(made.fd));
      out.countInFolder_ = true;
      out.folder_ = std::move(made.folder);
      out.top_ = std::move(made.top);
      out.below_ = std::move(made.below);
      return out;
    }
  }
  if (folder.empty()) folder = ramStagingFolder();

  // A dry run makes the file in its scratch directory instead; it counts on
  // the file system of the folder it would have gone to.
  if (dryRun())
    handle = scratchFolder();
  else if (!handle)
    handle = prepareStagingFolder(folder);
  std::string name;
  uint32_t number = 0;
  Fd fd = handle ? createStagingFile(*handle, name, number) : Fd();
  if (!fd) {
    // Nothing to stage: the stream is left failed so the caller's write
    // check reports the failure.
    out.open(Fd());
    return out;
  }
  std::string path = (dryRun() ? dryRunDirectory() : folder) + "/" + name;
  if (dryRun()) {
    std::string home = folder;
    while (!fileExists(home) && home != "/") home = parentDir(home);
    if (!noteScratchFile(path, home)) {
      unlinkat(handle->fd.get(), name.c_str(), 0);
      errno = ENOENT;
      out.open(Fd());
      return out;
    }
  }
  if (mode != 0 && fchmod(fd.get(), mode) != 0) {
    const int code = errno;
    unlinkat(handle->fd.get(), name.c_str(), 0);
    errno = code;
    out.open(Fd());
    return out;
  }
  stageOp(manifest, target, {FileOpKind::MoveStaged, std::move(path)});
  if (!dryRun()) noteMadeStagedFile(folder, number);
  out.open(std::move(fd));
  // The bytes count on the staging folder's file system; a dry run's on the
  // file system of the folder it would have used.
  if (dryRun())
    out.roomFolder_ = folder;
  else
    out.countInFolder_ = true;
  out.folder_ = handle;
  out.number_ = number;
  return out;
}

void PendingModes::add(const StagedFile& file, uint32_t mode) {
  if (!file.folder_) return;
  if (file.top_) {
    if (runs_.empty() || !runs_.back().named || runs_.back().folder != file.top_) {
      runs_.push_back(Run{file.top_, 0, 0, modes_.size(), true, below_.size()});
      lastBelow_.clear();
    }
    size_t shared = 0;
    const size_t most = std::min<size_t>({lastBelow_.size(), file.below_.size(), 255});
    while (shared < most && lastBelow_[shared] == file.below_[shared]) ++shared;
    below_ += static_cast<char>(shared);
    below_.append(file.below_, shared);
    below_ += '\0';
    lastBelow_ = file.below_;
  } else if (runs_.empty() || runs_.back().named || runs_.back().folder != file.folder_ ||
             runs_.back().first + runs_.back().count != file.number_) {
    runs_.push_back(Run{file.folder_, file.number_, 0, modes_.size()});
  }
  ++runs_.back().count;
  modes_.push_back(static_cast<uint16_t>(mode & 07777));
}

// From this many modes on, two threads apply them, each half of them.
constexpr size_t kModesInTwoFrom = 1024;

int PendingModes::applyRange(size_t from, size_t to) const {
  for (const Run& run : runs_) {
    if (run.at + run.count <= from) continue;
    if (run.at >= to) break;
    const size_t first = std::max(run.at, from);
    const size_t last = std::min<size_t>(run.at + run.count, to);
    if (run.named) {
      // Paths below the staged folder, one folder opened (never through a
      // link) for each run of files in it.
      const char* below = below_.data() + run.names;
      std::string path;
      auto next = [&below, &path] {
        path.resize(static_cast<unsigned char>(*below++));
        const size_t rest = std::strlen(below);
        path.append(below, rest);
        below += rest + 1;
      };
      for (size_t skip = run.at; skip < first; ++skip) next();
      std::string opened;
      Fd folder;
      for (size_t at = first; at < last; ++at) {
        next();
        if (modes_[at] == 0) continue;
        const size_t slash = path.rfind('/');
        const std::string_view where =
            slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
        if (!folder || where != opened) {
          folder = where.empty() ? Fd(fcntl(run.folder->fd.get(), F_DUPFD_CLOEXEC, 0))
                                 : openFolderBeneath(run.folder->fd.get(), where);
          opened = where;
          if (!folder) {
            if (errno == ENOENT) continue;
            return errno;
          }
        }
        const char* name = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
        if (!changeModeBeneath(folder.get(), name, modes_[at]) && errno != ENOENT) return errno;
      }
      continue;
    }
    for (size_t at = first; at < last; ++at) {
      const uint16_t mode = modes_[at];
      if (mode == 0) continue;
      const std::string name = stagingFileName(run.first + static_cast<uint32_t>(at - run.at));
      if (!changeModeBeneath(run.folder->fd.get(), name.c_str(), mode) && errno != ENOENT)
        return errno;
    }
  }
  return 0;
}

bool applyModes(const PendingModes& modes) {
  const size_t count = modes.modes_.size();
  int failed[2] = {0, 0};
  if (count < kModesInTwoFrom) {
    failed[0] = modes.applyRange(0, count);
  } else {
    // Each call changes one inode: the kernel serves the two halves side by side.
    auto half = [&](unsigned which) {
      failed[which] = which == 0 ? modes.applyRange(0, count / 2) : modes.applyRange(count / 2, count);
    };
    runInTwo(half);
  }
  for (int code : failed) {
    if (code != 0) {
      errno = code;
      return false;
    }
  }
  return true;
}

bool checkFreeSpace(const Manifest& manifest, int64_t& bootRoom, int64_t& flashRoom) {
  return checkFreeSpaceOn(manifest, layout::kBootMount, layout::kFlash, bootRoom, flashRoom);
}

bool checkFreeSpaceOn(const Manifest& manifest, const std::string& bootMount,
                      const std::string& flashMount, int64_t& bootRoom, int64_t& flashRoom) {
  FsRoom rooms[] = {FsRoom(bootMount), FsRoom(flashMount)};
  DeviceOf sources, targets;
  for (const auto& [target, op] : manifest) {
    const bool move = op.kind == FileOpKind::Move || op.kind == FileOpKind::MoveStaged;
    if (op.kind != FileOpKind::Remove && !move) continue;
    for (FsRoom& room : rooms) {
      if (!room.holds(target)) continue;
      if (op.kind == FileOpKind::Remove) {
        room.credit(target);
        continue;
      }
      // A move within one file system is a rename: no new blocks. The
      // devices are those of the folders, asked once for a run of entries
      // in one folder; the source itself is looked at only when it must be
      // copied.
      dev_t sourceDevice = 0;
      dev_t targetDevice = 0;
      const bool sourceKnown = sources.find(op.source, sourceDevice);
      if (sourceKnown && targets.find(target, targetDevice) &&
          targetDevice == scratchFileDevice(op.source, sourceDevice))
        continue;
      struct stat src;
      if (stat(op.source.c_str(), &src) == 0) room.freeBlocks -= room.blocksOf(src.st_size);
      room.credit(target);
    }
  }
  bootRoom = rooms[0].room();
  flashRoom = rooms[1].room();
  return bootRoom >= 0 && flashRoom >= 0;
}

void stageEmptyFile(Manifest& manifest, const std::string& target) {
  StagedFile out;
  createStagedFile(out, manifest, target, 1, 0);
  (void)out.close();
}
