/*
 * Implements Folder on one directory descriptor opened without following a link: every call
 * resolves names against it with the *at system calls and never follows a link at the last name.
 * openRead and openAppend reject anything but a regular file, openAppend also a file with more
 * than one link, and entry sorts names the same way without opening them. removeAll walks into
 * subfolders down to a fixed depth, and replace writes, syncs and renames a temporary. writeAll
 * and hashFile are the write and read loops the downloader uses on these files.
 */
#include "updater/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/files.h"

namespace {

constexpr size_t kReadChunk = 65536;
// How deep removeAll goes into folders within folders.
constexpr int kMostRemovalDepth = 32;

// The names of the folder dir holds ("." and ".." left out); empty when it
// cannot be listed.
std::vector<std::string> namesIn(int dir) {
  std::vector<std::string> list;
  // fdopendir takes over the descriptor it is given, so a copy is opened to leave dir itself
  // usable.
  int copy = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return list;
  DirHandle listing(fdopendir(copy));
  if (!listing) {
    ::close(copy);
    return list;
  }
  while (const dirent* entry = readdir(listing.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") list.push_back(std::move(name));
  }
  return list;
}

// Removes the entry name of the folder dir, and a folder with what it holds.
bool removeBelow(int dir, const char* name, int depth) {
  // unlinkat without AT_REMOVEDIR removes anything but a folder, a link itself included; only
  // EISDIR leads into a folder.
  if (unlinkat(dir, name, 0) == 0) return true;
  if (errno != EISDIR) return false;
  // Depth 0 is name itself, so folders nested deeper than 32 levels below it are not entered and
  // the removal stops with ENOTEMPTY.
  if (depth == kMostRemovalDepth) {
    errno = ENOTEMPTY;
    return false;
  }
  // O_NOFOLLOW keeps a link put in the folder's place between the unlink and this open from being
  // entered.
  Fd sub(openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) return false;
  // An unlistable folder gives no names, and the final rmdir then fails on what it still holds.
  for (const std::string& entryName : namesIn(sub.get()))
    if (!removeBelow(sub.get(), entryName.c_str(), depth + 1)) return false;
  return unlinkat(dir, name, AT_REMOVEDIR) == 0;
}

}  // namespace

bool Folder::open(const std::string& path) {
  path_ = path;
  // Whether making succeeded shows in the open below.
  makeDirs(path);
  // Without its trailing "/", so that a link in the folder's place is not
  // followed.
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // E.g. "/var/dl//" becomes "/var/dl"; "/" stays as it is.
  fd_ = Fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return static_cast<bool>(fd_);
}

Fd Folder::openRead(const std::string& name) const {
  // O_NONBLOCK keeps a FIFO's open from waiting for a writer; fstat then rejects it.
  Fd fd(openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
  return fd;
}

Fd Folder::openAppend(const std::string& name, bool fresh) const {
  // A fresh file is a new one, so that no file another name holds too is
  // emptied and written.
  if (fresh && unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT) return Fd();
  // After the unlink, O_EXCL makes the open fail rather than reuse a file made at the name in
  // between.
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (fresh ? O_EXCL : 0);
  Fd fd(openat(fd_.get(), name.c_str(), flags, 0644));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) return Fd();
  // The checks run on the opened descriptor, so what is judged is the file actually opened.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    errno = EPERM;
    return Fd();
  }
  return fd;
}

bool Folder::regularSize(const std::string& name, uint64_t& size) const {
  struct stat st;
  // A link is not followed and counts as no file.
  if (fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

Folder::Entry Folder::entry(const std::string& name, uint64_t& size) const {
  size = 0;
  struct stat st;
  if (fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Entry::None : Entry::Foreign;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return Entry::Foreign;
  size = static_cast<uint64_t>(st.st_size);
  return Entry::Own;
}

bool Folder::exists(const std::string& name) const {
  struct stat st;
  return fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<std::string> Folder::names() const { return namesIn(fd_.get()); }

bool Folder::rename(const std::string& from, const std::string& to) const {
  return renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) == 0;
}

bool Folder::remove(const std::string& name) const { return unlinkat(fd_.get(), name.c_str(), 0) == 0; }

bool Folder::removeAll(const std::string& name) const { return removeBelow(fd_.get(), name.c_str(), 0); }

bool Folder::sync() const { return fsync(fd_.get()) == 0; }

bool Folder::replace(const std::string& name, const std::string& temporary, const std::string& data) const {
  Fd fd = openAppend(temporary, true);
  // The temporary starts empty and is synced before the rename, so name never points at partly
  // written data.
  if (!fd || !writeAll(fd.get(), data.data(), data.size()) || fsync(fd.get()) != 0) return false;
  if (fd.close() != 0) return false;
  return rename(temporary, name);
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    // EINTR is retried; a write of 0 bytes is reported as EIO so that errno means something.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool hashFile(int fd, uint8_t digest[32], uint64_t& size) {
  // Rewinds first, so a descriptor already read from is hashed from its start; a descriptor that
  // cannot seek gives false.
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  platform::SHA256 sha;
  std::string chunk(kReadChunk, '\0');
  size = 0;
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    sha.feed(chunk.data(), static_cast<size_t>(n));
    size += static_cast<uint64_t>(n);
  }
  sha.finish(digest);
  return true;
}
