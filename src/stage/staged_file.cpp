#include "stage/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <vector>

#include "model/layout.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "stage/dry_run.h"
#include "stage/guard.h"
#include "stage/staging_area.h"

namespace {

constexpr uint64_t kStagingReserve = 65536;
constexpr int64_t kShrinkReserve = 32768;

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
    if (holds(target) && stat(target.c_str(), &st) == 0) freeBlocks += blocksOf(st.st_size);
  }

  void charge(const std::string& source, const std::string& target) {
    if (!holds(target)) return;
    struct stat src;
    if (stat(source.c_str(), &src) != 0) {
      credit(target);
      return;
    }
    std::string dir = parentDir(target);
    struct stat dst;
    bool found;
    while (!(found = stat(dir.c_str(), &dst) == 0) && dir != "/" && dir != ".") dir = parentDir(dir);
    if (found && dst.st_dev == scratchFileDevice(source, src.st_dev)) return;  // a rename: no new blocks
    freeBlocks -= blocksOf(src.st_size);
    credit(target);
  }

  int64_t room() const {
    int64_t bytes = freeBlocks * blockSize;
    if (freeBlocks < freeBlocksAtStart) bytes -= kShrinkReserve;
    return bytes;
  }
};

}  // namespace

std::ofstream& createStagedFile(std::ofstream& out, Manifest& manifest, const std::string& target,
                                uint32_t size, uint32_t mode) {
  if (!mayChange(target)) {
    // A target outside the system's places, or behind a link that leads
    // there, is refused like a file that cannot be created.
    if (out.is_open()) out.close();
    out.setstate(std::ios::failbit);
    return out;
  }
  // Beside the target's place when that has room for it (the commit is then
  // a rename), else in RAM (the commit then copies it first).
  std::string folder = ramStagingFolder();
  if (size != 0) {
    const std::string near = stagingFolderFor(target);
    if (!near.empty() && size + kStagingReserve < stagingRoom(near)) folder = near;
  }

  // A dry run makes the file in its scratch directory instead; it counts on
  // the file system of the folder it would have gone to.
  std::string home = folder;
  while (!fileExists(home) && home != "/") home = parentDir(home);
  if (dryRun()) {
    folder = dryRunDirectory();
  } else if (!prepareStagingFolder(folder)) {
    if (out.is_open()) out.close();
    out.setstate(std::ios::failbit);
    return out;
  }
  std::string pattern = folder + "/tmpXXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    // Nothing to stage: leave the stream failed so the caller's write check
    // reports the failure.
    if (out.is_open()) out.close();
    out.setstate(std::ios::failbit);
    return out;
  }
  close(fd);
  std::string path(name.data());
  if (dryRun() && !noteScratchFile(path, home)) {
    unlink(path.c_str());
    if (out.is_open()) out.close();
    out.setstate(std::ios::failbit);
    return out;
  }
  if (mode != 0) chmod(name.data(), mode);
  stageOp(manifest, target, {FileOpKind::MoveStaged, path});
  if (out.is_open()) out.close();
  out.clear();
  out.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  return out;
}

bool applyModes(const Manifest& manifest, const std::vector<PendingMode>& modes) {
  for (const PendingMode& pending : modes) {
    auto it = manifest.find(pending.target);
    if (pending.mode == 0 || it == manifest.end() || it->second.kind != FileOpKind::MoveStaged)
      continue;
    Fd fd(open(it->second.source.c_str(), O_RDONLY | O_NOFOLLOW));
    if (!fd || fchmod(fd.get(), pending.mode & 07777) != 0) return false;
  }
  return true;
}

bool checkFreeSpace(const Manifest& manifest, int64_t& bootRoom, int64_t& flashRoom) {
  return checkFreeSpaceOn(manifest, layout::kBootMount, layout::kFlash, bootRoom, flashRoom);
}

bool checkFreeSpaceOn(const Manifest& manifest, const std::string& bootMount,
                      const std::string& flashMount, int64_t& bootRoom, int64_t& flashRoom) {
  FsRoom rooms[] = {FsRoom(bootMount), FsRoom(flashMount)};
  for (const auto& [target, op] : manifest) {
    for (FsRoom& room : rooms) {
      if (op.kind == FileOpKind::Remove)
        room.credit(target);
      else if (op.kind == FileOpKind::Move || op.kind == FileOpKind::MoveStaged)
        room.charge(op.source, target);
    }
  }
  bootRoom = rooms[0].room();
  flashRoom = rooms[1].room();
  return bootRoom >= 0 && flashRoom >= 0;
}

void stageEmptyFile(Manifest& manifest, const std::string& target) {
  std::ofstream out;
  createStagedFile(out, manifest, target, 1, 0);
  out.close();
}
