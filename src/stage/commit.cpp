#include "stage/commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "model/layout.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "stage/guard.h"
#include "stage/journal.h"
#include "stage/staging_area.h"
#include "ui/console.h"

namespace {

constexpr size_t kCopyBlockSize = 65536;

struct Failure {
  std::string target;
  int code = 0;
};

// The file systems a commit writes to, each with a folder on it to flush
// through.
using Devices = std::map<dev_t, std::string>;

// Database entries, stored images and markers describe the installed files:
// they change after them, so that a commit that cannot finish never leaves
// them describing files that are not there.
bool describesFiles(const std::string& target) {
  auto under = [&target](std::string_view prefix) {
    return target.size() >= prefix.size() && target.compare(0, prefix.size(), prefix) == 0;
  };
  if (under(layout::kDatabaseRoot) || under(layout::kImageDirectory)) return true;
  for (const char* marker : {layout::kChangedMarker, layout::kUpgradedMarker,
                             layout::kBrandingMarker, layout::kConvertMarker})
    if (target == marker) return true;
  return false;
}

// The nearest existing directory at or above path, and its device.
bool existingFolder(const std::string& path, std::string& folder, dev_t& device) {
  folder = path;
  struct stat st;
  while (stat(folder.c_str(), &st) != 0) {
    if (folder == "/" || folder == ".") return false;
    folder = parentDir(folder);
  }
  device = st.st_dev;
  return true;
}

// The device of the folder that will hold target, looked up once per folder.
class FolderDevices {
 public:
  bool find(const std::string& target, dev_t& device, Devices& devices) {
    const std::string parent = parentDir(target);
    auto it = known_.find(parent);
    if (it == known_.end()) {
      std::string folder;
      if (!existingFolder(parent, folder, device)) return false;
      devices.emplace(device, folder);
      it = known_.emplace(parent, device).first;
    }
    device = it->second;
    return true;
  }

 private:
  std::map<std::string, dev_t> known_;
};

void syncDevices(const Devices& devices) {
  for (const auto& [device, folder] : devices) {
    Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || syncfs(fd.get()) != 0) sync();
  }
}

// Copies the open source into out. False with errno set on failure.
bool copyBlocks(int in, int out, bool spinner) {
  std::vector<char> block(kCopyBlockSize);
  for (;;) {
    ssize_t got = read(in, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    ssize_t done = 0;
    while (done < got) {
      ssize_t put = write(out, block.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        if (put == 0) errno = ENOSPC;
        return false;
      }
      done += put;
    }
    if (spinner) spinnerTick();
  }
}

// A copy of source in folder, with source's mode. Empty (errno set) on failure.
std::string stageCopy(const std::string& source, const std::string& folder, bool spinner) {
  if (!prepareStagingFolder(folder)) return {};
  Fd in(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!in || fstat(in.get(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return {};
  }
  std::string name = folder + "/tmpXXXXXX";
  Fd out(mkostemp(name.data(), O_CLOEXEC));
  if (!out) return {};
  bool copied = fchmod(out.get(), st.st_mode & 07777) == 0 && copyBlocks(in.get(), out.get(), spinner);
  int code = errno;
  if (out.close() != 0 && copied) {
    copied = false;
    code = errno;
  }
  if (copied) return name;
  unlink(name.c_str());
  errno = code;
  return {};
}

// Makes every move of the manifest a rename within one file system: a source
// on another file system than its target is copied into the staging folder of
// the target's place first. Also refuses what could only fail later: a move
// without its source or onto a directory, a change outside the system's
// places. Fills ops with the operations to journal, copies with the copies
// made, devices with the file systems written to.
bool prepare(const Manifest& manifest, Manifest& ops, std::vector<std::string>& copies,
             Devices& devices, bool spinner, Failure& failure) {
  FolderDevices folders;
  auto fail = [&failure](const std::string& target, int code) {
    failure = {target, code};
    return false;
  };
  for (const auto& [target, op] : manifest) {
    if (!mayChange(target)) {
      // A removal behind a link (a hostile database entry) is refused on
      // its own; the rest of the commit goes on without it.
      if (op.kind != FileOpKind::Remove) return fail(target, EPERM);
      std::perror("remove");
      continue;
    }
    dev_t targetDevice;
    if (!folders.find(target, targetDevice, devices)) return fail(target, ENOENT);
    if (op.kind == FileOpKind::Remove || op.kind == FileOpKind::Symlink) {
      ops.emplace(target, op);
      continue;
    }
    struct stat st;
    if (lstat(op.source.c_str(), &st) != 0) return fail(target, errno);
    if (!S_ISREG(st.st_mode)) return fail(target, EINVAL);
    if (!mayChange(op.source)) return fail(target, EPERM);
    struct stat existing;
    if (lstat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
      return fail(target, EISDIR);
    if (st.st_dev == targetDevice) {
      ops.emplace(target, op);
      continue;
    }
    const std::string folder = stagingFolderFor(target);
    if (folder.empty()) return fail(target, EXDEV);
    std::string copy = stageCopy(op.source, folder, spinner);
    if (copy.empty()) return fail(target, errno);
    copies.push_back(copy);
    struct stat copied;
    if (stat(copy.c_str(), &copied) != 0 || copied.st_dev != targetDevice)
      return fail(target, EXDEV);
    ops.emplace(target, FileOp{FileOpKind::MoveStaged, copy});
  }
  return true;
}

// A target already gone counts as removed. A link is removed as a link; a
// directory loses its plain entries, never what lies behind a link in it.
bool removeTarget(const std::string& target) {
  if (unlink(target.c_str()) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR) return false;
  Fd fd(open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) {
    DirHandle dir(fdopendir(fd.get()));
    if (dir) {
      fd.release();  // the handle owns it now
      while (dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] == '\0' || entry->d_name[0] == '.') continue;
        unlinkat(dirfd(dir.get()), entry->d_name, 0);
      }
    }
  }
  // A directory that still holds something stays, as it is meant to.
  if (rmdir(target.c_str()) == 0 || errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST)
    return true;
  return false;
}

bool makeSymlink(const std::string& target, const std::string& contents) {
  makeDirs(parentDir(target));
  if (unlink(target.c_str()) != 0 && errno != ENOENT) return false;
  return symlink(contents.c_str(), target.c_str()) == 0;
}

// Applied again after a cut, a move whose source is gone and whose target is
// there has been done.
bool moveFile(const std::string& source, const std::string& target, std::set<std::string>& made) {
  const std::string parent = parentDir(target);
  if (made.insert(parent).second) makeDirs(parent);
  if (rename(source.c_str(), target.c_str()) == 0) return true;
  int code = errno;
  struct stat st;
  if (code == ENOENT && lstat(source.c_str(), &st) != 0 && lstat(target.c_str(), &st) == 0)
    return true;
  errno = code;
  return false;
}

// Applies the operations: in each of the two groups (installed files, then
// what describes them) removals and links first, then moves. A failure stops
// the commit before the second group. Every operation may be applied twice.
bool applyOperations(const Manifest& ops, Failure& failure) {
  std::set<std::string> made;
  for (bool describing : {false, true}) {
    bool ok = true;
    for (bool moves : {false, true}) {
      for (const auto& [target, op] : ops) {
        if (describesFiles(target) != describing) continue;
        const bool isMove = op.kind == FileOpKind::Move || op.kind == FileOpKind::MoveStaged;
        if (isMove != moves) continue;
        bool done;
        if (!mayChange(target) || (isMove && !mayChange(op.source))) {
          errno = EPERM;
          done = false;
        } else if (op.kind == FileOpKind::Remove) {
          done = removeTarget(target);
        } else if (op.kind == FileOpKind::Symlink) {
          done = makeSymlink(target, op.source);
        } else {
          done = moveFile(op.source, target, made);
        }
        if (!done && ok) {
          failure = {target, errno};
          ok = false;
        }
      }
    }
    if (!ok) return false;
  }
  return true;
}

void reportUnfinished(Console& console, const Failure& failure) {
  error(console, "could not apply %s: %s; the next run finishes the commit",
        escapeControls(failure.target).c_str(), std::strerror(failure.code));
}

}  // namespace

CommitStatus commitManifest(Console& console, const Manifest& manifest, bool spinner,
                            const char* superseded) {
  if (manifest.empty()) return CommitStatus::Done;
  Manifest ops;
  std::vector<std::string> copies;
  Devices devices;
  Failure failure;
  bool ready = prepare(manifest, ops, copies, devices, spinner, failure);
  if (ready) {
    // The staged data first, then the record that makes the commit real.
    syncDevices(devices);
    makeDirs(parentDir(layout::kJournal));
    if (!mayChange(layout::kJournal) ||
        !writeJournal(ops, layout::kJournalDraft, layout::kJournal)) {
      failure = {layout::kJournal, errno};
      ready = false;
    }
  }
  if (!ready) {
    for (const std::string& copy : copies) unlink(copy.c_str());
    error(console, "could not commit the file operations: %s: %s",
          escapeControls(failure.target).c_str(), std::strerror(failure.code));
    return CommitStatus::NotStarted;
  }
  if (superseded != nullptr) unlink(superseded);
  if (!applyOperations(ops, failure)) {
    reportUnfinished(console, failure);
    return CommitStatus::Unfinished;
  }
  syncDevices(devices);
  (void)removeJournal(layout::kJournal);  // one left is found done by the next run
  // The staged files that were copied across file systems have no use left.
  for (const auto& [target, op] : manifest) {
    auto it = ops.find(target);
    if (op.kind == FileOpKind::MoveStaged && it != ops.end() && it->second.source != op.source)
      unlink(op.source.c_str());
  }
  return CommitStatus::Done;
}

RecoveryStatus finishJournal(Console& console) {
  // A draft never renamed was never the record of a commit.
  unlink(layout::kJournalDraft);
  Manifest ops;
  std::string reason;
  switch (readJournal(layout::kJournal, ops, reason)) {
    case JournalRead::Absent: return RecoveryStatus::Clean;
    case JournalRead::Damaged:
      error(console, "the commit journal %s is damaged (%s): none of it was applied",
            layout::kJournal, reason.c_str());
      return RecoveryStatus::Failed;
    case JournalRead::Valid: break;
  }
  Failure failure;
  if (!applyOperations(ops, failure)) {
    reportUnfinished(console, failure);
    return RecoveryStatus::Failed;
  }
  Devices devices;
  FolderDevices folders;
  for (const auto& [target, op] : ops) {
    dev_t device;
    (void)folders.find(target, device, devices);
  }
  syncDevices(devices);
  if (!removeJournal(layout::kJournal)) {
    error(console, "could not remove the commit journal %s: %s", layout::kJournal,
          std::strerror(errno));
    return RecoveryStatus::Failed;
  }
  return RecoveryStatus::Finished;
}
