#include "stage/commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "model/layout.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "stage/clash.h"
#include "stage/folders.h"
#include "stage/guard.h"
#include "stage/journal.h"
#include "stage/staging_area.h"
#include "ui/console.h"

namespace {

constexpr size_t kCopyBlockSize = 65536;

struct Failure {
  std::string target;
  int code = 0;
  std::string text;  // what went wrong, when more than the target and errno
};

// The file systems a commit writes to, each with a folder on it to flush
// through and the first target on it (to name it by).
struct Device {
  Folder folder;
  std::string target;
};
using Devices = std::map<dev_t, Device>;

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

// Flushes every file system written to. False, with failure naming the
// place of the first that reports data that did not reach storage (a sync()
// would not say so).
bool syncDevices(const Devices& devices, Failure& failure) {
  bool synced = true;
  for (const auto& [device, written] : devices)
    if (syncfs(written.folder->fd.get()) != 0 && synced) {
      const std::string place = layout::placeOf(written.target);
      failure = {place.empty() ? written.target : place, errno, {}};
      synced = false;
    }
  return synced;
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

// A copy of the open regular file in (with the mode of st) in the staging
// folder folder. Empty (errno set) on failure.
std::string stageCopy(int in, const struct stat& st, const std::string& folder, bool spinner) {
  Folder handle = prepareStagingFolder(folder);
  if (!handle) return {};
  std::string name;
  uint32_t number = 0;
  Fd out = createStagingFile(*handle, name, number);
  if (!out) return {};
  bool copied = fchmod(out.get(), st.st_mode & 07777) == 0 && copyBlocks(in, out.get(), spinner);
  int code = errno;
  if (out.close() != 0 && copied) {
    copied = false;
    code = errno;
  }
  if (copied) return folder + "/" + name;
  unlinkat(handle->fd.get(), name.c_str(), 0);
  errno = code;
  return {};
}

// True when source is the path that target (below the folder's target) has
// in the staged folder.
bool stagedAt(const std::string& source, const std::string& target, const WholeStagedFolder& folder) {
  return source.size() >= folder.path.size() &&
         source.size() - folder.path.size() == target.size() - folder.target.size() &&
         source.compare(0, folder.path.size(), folder.path) == 0 &&
         source.compare(folder.path.size(), std::string::npos, target, folder.target.size(),
                        std::string::npos) == 0;
}

// The staged folders of the run that move into place whole, each by one
// move onto its target: the operations below its target must be moves, in
// the target's group, and those of its files must be all the files it holds,
// each onto the path it has in it; the target must still be missing (asked
// afresh), in a folder on the staged folder's file system. folded receives
// the manifest with the moves of their files given up for the folders' own
// moves; false (folded untouched) when no staged folder moves whole.
bool foldStagedFolders(const Manifest& manifest, Manifest& folded) {
  std::vector<WholeStagedFolder> whole;
  for (WholeStagedFolder& folder : wholeStagedFolders()) {
    if (manifest.contains(folder.target)) continue;
    Folder parent;
    Folder staged;
    struct stat st;
    if (lookUpFolder(folderOf(folder.target), parent) != FolderState::Present ||
        folderFor(folder.path, staged) != FolderState::Present || !parent || !staged ||
        parent->device != staged->device ||
        fstatat(parent->fd.get(), nameOf(folder.target).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
        errno != ENOENT)
      continue;
    const bool describing = describesFiles(folder.target);
    uint32_t files = 0;
    bool fits = true;
    for (auto it = manifest.lower_bound(folder.target + "/");
         fits && it != manifest.end() && liesBelow(it->first, folder.target); ++it) {
      const FileOp& op = it->second;
      fits = (op.kind == FileOpKind::Move || op.kind == FileOpKind::MoveStaged) &&
             describesFiles(it->first) == describing;
      if (fits && stagedAt(op.source, it->first, folder)) ++files;
    }
    if (fits && files == folder.files) whole.push_back(std::move(folder));
  }
  if (whole.empty()) return false;
  // Built in order, so that every entry is appended. Staged folders never
  // lie one below another: each is the topmost missing folder of its files.
  std::sort(whole.begin(), whole.end(),
            [](const WholeStagedFolder& a, const WholeStagedFolder& b) { return a.target < b.target; });
  folded.clear();
  size_t next = 0;
  const WholeStagedFolder* inside = nullptr;  // the one the last target lay in
  for (const auto& [target, op] : manifest) {
    while (next < whole.size() && whole[next].target < target) {
      folded.set(whole[next].target, FileOp{FileOpKind::MoveStaged, whole[next].path});
      ++next;
    }
    // ("/flash/a-b" sorts between "/flash/a" and "/flash/a/x": the folder a
    // target lies in is not always the last one passed.)
    if (inside == nullptr || !liesBelow(target, inside->target)) {
      inside = nullptr;
      for (size_t i = next; i-- > 0 && inside == nullptr;)
        if (liesBelow(target, whole[i].target)) inside = &whole[i];
    }
    // A file of a staged folder comes with it.
    if (inside != nullptr && stagedAt(op.source, target, *inside)) continue;
    folded.set(target, op);
  }
  for (; next < whole.size(); ++next)
    folded.set(whole[next].target, FileOp{FileOpKind::MoveStaged, whole[next].path});
  return true;
}

// Makes every move of the manifest a rename within one file system: a source
// on another file system than its target is copied into the staging folder of
// the target's place first. Also refuses what could only fail later: a clash
// with the file system (a file or link where a folder is needed, a folder
// where a file goes), a move without its source or of a file the installer
// did not stage, a change outside the system's places. The operations to
// journal are the manifest's, or when anything had to change, those of
// changed (ops points at them); copies receives the copies made, devices the
// file systems written to.
bool prepare(const Manifest& given, Manifest& folded, const Manifest*& ops, Manifest& changed,
             std::vector<std::string>& copies, Devices& devices, bool spinner,
             const PathOwners* owners, Failure& failure) {
  // Asked of the operations as the run made them, before staged folders
  // stand in for their files.
  Clash clash;
  if (findClash(given, clash)) {
    failure = {clash.path, 0, clashText(clash, owners)};
    return false;
  }
  const Manifest& manifest = foldStagedFolders(given, folded) ? folded : given;
  ops = &manifest;
  auto fail = [&failure](const std::string& target, int code) {
    failure = {target, code, {}};
    return false;
  };
  // A source that cannot be moved is named with its target.
  auto failSource = [&failure](const std::string& target, const std::string& source, int code) {
    failure = {target, code,
               escapeControls(target) + " from " + escapeControls(source) + ": " + std::strerror(code)};
    return false;
  };
  auto change = [&]() -> Manifest& {
    if (ops != &changed) {
      changed = manifest;
      ops = &changed;
    }
    return changed;
  };
  for (const auto& [target, op] : manifest) {
    Folder parent;
    const FolderState state = folderFor(target, parent);
    if (state == FolderState::Refused) {
      // A removal behind a link (a hostile database entry) is refused on
      // its own; the rest of the commit goes on without it.
      if (op.kind != FileOpKind::Remove) return fail(target, EPERM);
      std::perror("remove");
      change().erase(target);
      continue;
    }
    if (!parent) return fail(target, ENOENT);
    devices.emplace(parent->device, Device{parent, target});
    if (op.kind == FileOpKind::Remove || op.kind == FileOpKind::Symlink) continue;
    // Every file the installer moves into place is one it staged: a move of
    // anything else (an upload, a user's file) was never written by it.
    if (!inStagingFolder(op.source) && !inStagedFolder(op.source))
      return failSource(target, op.source, EPERM);

    Folder from;
    const FolderState sourceState = folderFor(op.source, from);
    if (sourceState == FolderState::Refused) return failSource(target, op.source, EPERM);
    if (sourceState != FolderState::Present) return failSource(target, op.source, ENOENT);
    const std::string sourceName = nameOf(op.source);
    struct stat st;
    // A file this run made is known to be a regular file, there, on the
    // folder's file system; anything else (a saved run's file) is looked at.
    const bool madeHere = madeByThisRun(op.source);
    if (madeHere) {
      st.st_dev = from->device;
    } else {
      if (fstatat(from->fd.get(), sourceName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failSource(target, op.source, errno);
      if (!S_ISREG(st.st_mode)) return failSource(target, op.source, EINVAL);
    }
    if (st.st_dev == parent->device) continue;

    const std::string folder = stagingFolderFor(target);
    if (folder.empty()) return fail(target, EXDEV);
    Fd in(openat(from->fd.get(), sourceName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in || fstat(in.get(), &st) != 0) return fail(target, errno);
    if (!S_ISREG(st.st_mode)) return fail(target, EINVAL);
    std::string copy = stageCopy(in.get(), st, folder, spinner);
    if (copy.empty()) return fail(target, errno);
    copies.push_back(copy);
    Folder copied = prepareStagingFolder(folder);
    if (!copied || copied->device != parent->device) return fail(target, EXDEV);
    change().set(target, FileOp{FileOpKind::MoveStaged, copy});
  }
  return true;
}

// A target already gone counts as removed. A link is removed as a link; a
// directory loses its plain entries, never what lies behind a link in it.
bool removeTarget(const std::string& target, FolderState state, const Folder& parent) {
  // Nothing is there when its folder is missing, or a file stands on its way.
  if (state == FolderState::Missing || state == FolderState::Blocked) return true;
  if (state != FolderState::Present) {
    errno = EPERM;
    return false;
  }
  const int folder = parent->fd.get();
  const std::string name = nameOf(target);
  if (unlinkat(folder, name.c_str(), 0) == 0) {
    // A file that stood where later operations make a folder is gone.
    forgetFolders(target);
    return true;
  }
  if (errno == ENOENT) return true;
  if (errno != EISDIR) return false;
  Fd fd(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
  forgetFolders(target);
  // A directory that still holds something stays, as it is meant to.
  if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT || errno == ENOTEMPTY ||
      errno == EEXIST)
    return true;
  return false;
}

bool makeSymlink(const std::string& target, const std::string& contents) {
  Folder parent = openFolder(folderOf(target), true);
  if (!parent) return false;
  const std::string name = nameOf(target);
  if (unlinkat(parent->fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) return false;
  return symlinkat(contents.c_str(), parent->fd.get(), name.c_str()) == 0;
}

// Applied again after a cut, a move whose source is gone and whose target is
// there has been done.
bool moveFile(const std::string& source, const std::string& target) {
  Folder to = openFolder(folderOf(target), true);
  if (!to) return false;
  Folder from;
  const FolderState sourceState = folderFor(source, from);
  if (sourceState == FolderState::Refused) return false;
  const std::string name = nameOf(target);
  const std::string sourceName = nameOf(source);
  if (sourceState == FolderState::Present &&
      renameat(from->fd.get(), sourceName.c_str(), to->fd.get(), name.c_str()) == 0) {
    // A staged folder moved into place: it was known as missing.
    forgetFolders(target);
    return true;
  }
  const int code = sourceState == FolderState::Present ? errno : ENOENT;
  struct stat st;
  if (code == ENOENT &&
      (sourceState != FolderState::Present ||
       fstatat(from->fd.get(), sourceName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) &&
      fstatat(to->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return true;
  errno = code;
  return false;
}

// Applies the operations: in each of the two groups (installed files, then
// what describes them) removals and links first, then moves. A failure stops
// the commit before the second group, unless every operation that can be
// applied is to be (failed then receives each one that could not). Every
// operation may be applied twice.
bool applyOperations(const Manifest& ops, Failure& failure, std::vector<Failure>* failed = nullptr) {
  for (bool describing : {false, true}) {
    bool ok = true;
    for (bool moves : {false, true}) {
      for (const auto& [target, op] : ops) {
        if (describesFiles(target) != describing) continue;
        const bool isMove = op.kind == FileOpKind::Move || op.kind == FileOpKind::MoveStaged;
        if (isMove != moves) continue;
        bool done;
        Folder parent;
        const FolderState state = folderFor(target, parent);
        if (state == FolderState::Refused) {
          errno = EPERM;
          done = false;
        } else if (op.kind == FileOpKind::Remove) {
          done = removeTarget(target, state, parent);
        } else if (op.kind == FileOpKind::Symlink) {
          done = makeSymlink(target, op.source);
        } else {
          done = moveFile(op.source, target);
        }
        if (done) continue;
        if (failed != nullptr) failed->push_back({target, errno, {}});
        if (ok) failure = {target, errno, {}};
        ok = false;
      }
    }
    if (!ok && failed == nullptr) return false;
  }
  return failed == nullptr || failed->empty();
}

void reportUnfinished(Console& console, const Failure& failure) {
  error(console, "could not apply %s: %s; the next run finishes the commit",
        escapeControls(failure.target).c_str(), std::strerror(failure.code));
}

void reportUnflushed(Console& console, const Failure& failure) {
  error(console, "could not flush %s: %s; the next run finishes the commit",
        escapeControls(failure.target).c_str(), std::strerror(failure.code));
}

// The file systems the operations write to.
Devices devicesOf(const Manifest& ops) {
  Devices devices;
  for (const auto& [target, op] : ops) {
    Folder parent;
    if (folderFor(target, parent) != FolderState::Refused && parent)
      devices.emplace(parent->device, Device{parent, target});
  }
  return devices;
}

// A journal that waits and cannot be finished (or is damaged), said as the
// mode asks, with the way on.
void reportWaiting(Console& console, JournalWaits mode, const std::string& why, bool damaged) {
  const char* wayOn = damaged ? "installer --commit removes it" : "installer --commit finishes what it can";
  const char* waits = damaged ? "" : "the commit waits: ";
  switch (mode) {
    case JournalWaits::Stop: error(console, "%s%s (%s)", waits, why.c_str(), wayOn); break;
    case JournalWaits::List: warning(console, "%s%s (%s)", waits, why.c_str(), wayOn); break;
    case JournalWaits::Cancel:
      error(console, "cannot cancel: %s%s (%s)", damaged ? "" : "the commit is decided: ", why.c_str(),
            wayOn);
      break;
    case JournalWaits::Force: error(console, "%s", why.c_str()); break;
  }
}

// Applies every operation of the journal that can be applied, reports the
// others, and removes the journal: the device goes on from what stands.
RecoveryStatus forceJournal(Console& console, const Manifest& ops) {
  // Enough lines to see the cause; the count says the rest.
  constexpr size_t kLinesShown = 10;
  Failure first;
  std::vector<Failure> failed;
  (void)applyOperations(ops, first, &failed);
  for (size_t i = 0; i < failed.size() && i < kLinesShown; ++i)
    error(console, "could not apply %s: %s", escapeControls(failed[i].target).c_str(),
          std::strerror(failed[i].code));
  Failure failure;
  if (!syncDevices(devicesOf(ops), failure)) {
    reportUnflushed(console, failure);
    return RecoveryStatus::Failed;
  }
  if (!removeJournal(layout::kJournal)) {
    error(console, "could not remove the commit journal %s: %s", layout::kJournal, std::strerror(errno));
    return RecoveryStatus::Failed;
  }
  if (failed.empty()) return RecoveryStatus::Finished;
  error(console, "the commit was finished in part: %zu of %zu operations could not be applied; "
        "reinstall the packages they belong to", failed.size(), ops.size());
  return RecoveryStatus::Failed;
}

}  // namespace

CommitStatus commitManifest(Console& console, const Manifest& manifest, bool spinner,
                            const char* superseded, const PathOwners* owners) {
  if (manifest.empty()) return CommitStatus::Done;
  const Manifest* ops = &manifest;
  Manifest folded;
  Manifest changed;
  std::vector<std::string> copies;
  Devices devices;
  Failure failure;
  bool ready = prepare(manifest, folded, ops, changed, copies, devices, spinner, owners, failure);
  // The staged data first, then the record that makes the commit real.
  // Most of it has been written in the background meanwhile.
  if (ready && !syncDevices(devices, failure)) {
    failure.text = "flushing " + escapeControls(failure.target) + ": " + std::strerror(failure.code);
    ready = false;
  }
  if (ready && (!openFolder(folderOf(layout::kJournal), true) ||
                !writeJournal(*ops, layout::kJournalDraft, layout::kJournal))) {
    failure = {layout::kJournal, errno, {}};
    ready = false;
  }
  if (!ready) {
    for (const std::string& copy : copies) removeStagedFile(copy);
    if (failure.text.empty())
      failure.text = escapeControls(failure.target) + ": " + std::strerror(failure.code);
    error(console, "could not commit the file operations: %s", failure.text.c_str());
    return CommitStatus::NotStarted;
  }
  if (superseded != nullptr) unlink(superseded);
  if (!applyOperations(*ops, failure)) {
    reportUnfinished(console, failure);
    return CommitStatus::Unfinished;
  }
  if (!syncDevices(devices, failure)) {
    reportUnflushed(console, failure);
    return CommitStatus::Unfinished;
  }
  (void)removeJournal(layout::kJournal);  // one left is found done by the next run
  // The staged files that were copied across file systems have no use left.
  if (ops == &changed) {
    for (const auto& [target, op] : manifest) {
      if (op.kind != FileOpKind::MoveStaged) continue;
      auto it = ops->find(target);
      if (it != ops->end() && it->second.source != op.source) removeStagedFile(op.source);
    }
  }
  // What is left of the staged folders (the folders of files moved one by
  // one) has no use left.
  removeStagedFolders();
  return CommitStatus::Done;
}

RecoveryStatus finishJournal(Console& console, JournalWaits mode) {
  // A draft never renamed was never the record of a commit.
  unlink(layout::kJournalDraft);
  Manifest ops;
  std::string reason;
  switch (readJournal(layout::kJournal, ops, reason)) {
    case JournalRead::Absent: return RecoveryStatus::Clean;
    case JournalRead::Damaged: {
      const std::string why = std::string("the commit journal ") + layout::kJournal + " is damaged (" +
                              reason + "): none of it was applied";
      if (mode != JournalWaits::Force) {
        reportWaiting(console, mode, why, true);
        return RecoveryStatus::Failed;
      }
      // Nothing of it can be trusted: it goes, and the device goes on from
      // what stands.
      if (!removeJournal(layout::kJournal)) {
        error(console, "%s; it could not be removed: %s", why.c_str(), std::strerror(errno));
        return RecoveryStatus::Failed;
      }
      error(console, "%s; it is removed", why.c_str());
      return RecoveryStatus::Failed;
    }
    case JournalRead::Valid: break;
  }
  if (mode == JournalWaits::Force) return forceJournal(console, ops);
  Failure failure;
  if (!applyOperations(ops, failure)) {
    const std::string why = "could not apply " + escapeControls(failure.target) + ": " +
                            std::strerror(failure.code);
    reportWaiting(console, mode, why, false);
    return RecoveryStatus::Failed;
  }
  if (!syncDevices(devicesOf(ops), failure)) {
    const std::string why = "could not flush " + escapeControls(failure.target) + ": " +
                            std::strerror(failure.code);
    reportWaiting(console, mode, why, false);
    return RecoveryStatus::Failed;
  }
  if (!removeJournal(layout::kJournal)) {
    const std::string why = std::string("could not remove the commit journal ") + layout::kJournal +
                            ": " + std::strerror(errno);
    reportWaiting(console, mode, why, false);
    return RecoveryStatus::Failed;
  }
  return RecoveryStatus::Finished;
}
