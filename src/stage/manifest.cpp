#include "stage/manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <vector>

#include "model/layout.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "stage/guard.h"
#include "stage/staging_names.h"
#include "ui/console.h"

namespace {

constexpr size_t kCopyBlockSize = 16384;

// A target already gone counts as removed. A link is removed as a link; a
// directory loses its plain entries, never what lies behind a link in it.
bool removeTarget(const std::string& target) {
  if (!mayChange(target)) {
    std::perror("remove");
    return false;
  }
  if (unlink(target.c_str()) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR) return false;
  Fd fd(open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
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
  return rmdir(target.c_str()) == 0 || errno == ENOENT;
}

bool makeSymlink(const std::string& target, const std::string& contents) {
  if (!mayChange(target)) {
    std::perror("symlink");
    return false;
  }
  makeDirs(parentDir(target));
  unlink(target.c_str());
  if (symlink(contents.c_str(), target.c_str()) == 0) return true;
  std::perror("symlink");
  return false;
}

bool moveFile(const std::string& source, const std::string& target, bool spinner) {
  // The source goes away too: it must be one of the installer's own places.
  if (!mayChange(target) || !mayChange(source)) {
    std::perror("rename");
    return false;
  }
  makeDirs(parentDir(target));
  if (rename(source.c_str(), target.c_str()) == 0) return true;
  if (errno == EXDEV) {
    if (copyFile(source, target, spinner)) return true;
    std::perror("copy");
    return false;
  }
  std::perror("rename");
  return false;
}

bool unsafeInText(const std::string& text, bool blankAllowed) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F || (!blankAllowed && c == ' ')) return true;
  return false;
}

// Copies the open source into fd. Returns false with errno set on failure.
bool copyBlocks(int in, int out, bool spinner) {
  char block[kCopyBlockSize];
  for (;;) {
    ssize_t got = read(in, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    ssize_t put;
    do {
      put = write(out, block, static_cast<size_t>(got));
    } while (put < 0 && errno == EINTR);
    if (put < 0) return false;
    if (put != got) {
      errno = ENOSPC;
      return false;
    }
    if (spinner) spinnerTick();
  }
}

bool noRoom(int code) { return code == ENOSPC || code == EDQUOT; }

// The installer's own temporary files found in the directories of the
// targets have no use left once the moves are done: a staged file of a run
// that was cut short before its commit, or a copy cut short. They go, but for
// the sources this manifest or the saved one still names.
void sweepLeftovers(const Manifest& manifest) {
  std::set<std::string> needed;
  std::set<std::string> directories;
  Manifest saved;
  readManifest(saved, layout::kSavedManifest);
  for (const Manifest* m : {&manifest, static_cast<const Manifest*>(&saved)})
    for (const auto& [target, op] : *m)
      if (op.kind == FileOpKind::Move || op.kind == FileOpKind::MoveStaged) needed.insert(op.source);
  for (const auto& [target, op] : manifest) directories.insert(parentDir(target));
  for (const std::string& directory : directories) {
    const std::string prefix = directory == "/" ? "/" : directory + "/";
    if (!mayChange(prefix + "x")) continue;
    DirHandle dir(opendir(directory.c_str()));
    if (!dir) continue;
    while (const dirent* entry = readdir(dir.get())) {
      std::string path = prefix + entry->d_name;
      if ((isStagingName(path) || isCopyTempName(path)) && needed.count(path) == 0 &&
          isPlainFile(path))
        unlink(path.c_str());
    }
  }
}

}  // namespace

void stageOp(Manifest& manifest, const std::string& target, FileOp op) {
  auto it = manifest.find(target);
  if (it == manifest.end()) {
    manifest.emplace(target, std::move(op));
    return;
  }
  if (it->second.kind == FileOpKind::MoveStaged && it->second.source != op.source)
    unlink(it->second.source.c_str());
  it->second = std::move(op);
}

void stageMove(Manifest& manifest, const std::string& source, const std::string& target) {
  stageOp(manifest, target, {FileOpKind::Move, source});
}

void stageSymlink(Manifest& manifest, const std::string& contents, const std::string& target) {
  stageOp(manifest, target, {FileOpKind::Symlink, contents});
}

void readManifest(Manifest& manifest, const std::string& path) {
  std::ifstream in(path);
  if (!in) return;
  std::string line;
  while (in.good()) {
    if (!std::getline(in, line) || line.empty()) break;
    std::string fields[3];
    size_t count = 0;
    size_t start = 0;
    while (count < 2) {
      size_t blank = line.find(' ', start);
      fields[count++] = line.substr(start, blank == std::string::npos ? blank : blank - start);
      if (blank == std::string::npos) {
        start = std::string::npos;
        break;
      }
      start = blank + 1;
    }
    if (start != std::string::npos) fields[count++] = line.substr(start);
    // A target must name something; an empty one is as malformed as a missing one.
    if (count < 2 || fields[1].empty()) break;
    const std::string& kind = fields[0];
    if (kind == "U") {
      stageOp(manifest, fields[1], {FileOpKind::Remove, {}});
    } else if (kind == "L" || kind == "M") {
      if (count < 3) break;
      stageOp(manifest, fields[1],
              {kind == "L" ? FileOpKind::Symlink : FileOpKind::Move, fields[2]});
    }
  }
}

bool manifestRepresentable(const Manifest& manifest) {
  for (const auto& [target, op] : manifest) {
    if (target.empty() || unsafeInText(target, false)) return false;
    if (op.kind != FileOpKind::Remove && unsafeInText(op.source, true)) return false;
  }
  return true;
}

bool writeManifest(const Manifest& manifest, const std::string& path) {
  if (!manifestRepresentable(manifest)) return false;
  std::ofstream out;
  if (!openForWriting(out, path, std::ios::trunc)) return false;
  for (const auto& [target, op] : manifest) {
    switch (op.kind) {
      case FileOpKind::Remove: out << "U " << target << "\n"; break;
      case FileOpKind::Symlink: out << "L " << target << " " << op.source << "\n"; break;
      case FileOpKind::Move:
      case FileOpKind::MoveStaged: out << "M " << target << " " << op.source << "\n"; break;
    }
  }
  return true;
}

size_t commitManifest(const Manifest& manifest, bool spinner) {
  size_t failed = 0;
  for (const auto& [target, op] : manifest) {
    if (op.kind == FileOpKind::Remove)
      failed += removeTarget(target) ? 0 : 1;
    else if (op.kind == FileOpKind::Symlink)
      failed += makeSymlink(target, op.source) ? 0 : 1;
  }
  // The staged files must be on storage before any of them takes its final
  // name, so that a power cut never leaves a renamed file without contents.
  sync();
  for (const auto& [target, op] : manifest) {
    if (op.kind != FileOpKind::Move && op.kind != FileOpKind::MoveStaged) continue;
    if (moveFile(op.source, target, spinner)) continue;
    ++failed;
    // This run's own temporary file has no other use left.
    if (op.kind == FileOpKind::MoveStaged) unlink(op.source.c_str());
  }
  sweepLeftovers(manifest);
  sync();
  return failed;
}

void discardManifest(Manifest& manifest) {
  for (const auto& [target, op] : manifest)
    if (op.kind == FileOpKind::MoveStaged) unlink(op.source.c_str());
  manifest.clear();
}

bool copyFile(const std::string& source, const std::string& target, bool spinner) {
  if (!mayChange(target)) return false;
  struct stat st;
  if (stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Fd in(open(source.c_str(), O_RDONLY));
  if (!in) return false;
  mode_t mode = st.st_mode & 07777;

  // Copy beside the target and rename, so that the target is never left half
  // written. Only when there is no room for a second copy is the target
  // overwritten in place (its own blocks are then reused).
  // The copy's name comes from the target: a copy cut short is reused by the
  // next commit of the target, never left behind.
  const std::string temporary = copyTempPath(target);
  const char* name = temporary.c_str();
  if (!removeLinkAt(temporary)) return false;
  Fd out(open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
  if (out) {
    bool copied = fchmod(out.get(), mode) == 0 && copyBlocks(in.get(), out.get(), spinner) &&
                  fsync(out.get()) == 0;
    int code = errno;
    if (out.close() != 0 && copied) {
      copied = false;
      code = errno;
    }
    if (copied && rename(name, target.c_str()) == 0) return true;
    if (copied) code = errno;
    unlink(name);
    if (!noRoom(code)) {
      errno = code;
      return false;
    }
    if (lseek(in.get(), 0, SEEK_SET) != 0) return false;
  } else if (!noRoom(errno)) {
    return false;
  }

  // In place: only worth it when an existing target's blocks can be reused.
  // A link in the target's place has none, and is never written through.
  if (!isPlainFile(target)) {
    errno = ENOSPC;
    return false;
  }
  Fd direct(open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW, mode));
  if (!direct) return false;
  bool copied = copyBlocks(in.get(), direct.get(), spinner) && fsync(direct.get()) == 0;
  int code = errno;
  if (direct.close() != 0 && copied) {
    copied = false;
    code = errno;
  }
  // A half-copied file must not stay under the target's name.
  if (!copied) unlink(target.c_str());
  errno = code;
  return copied;
}
