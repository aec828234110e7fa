#include "stage/guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool refuse() {
  errno = EPERM;
  return false;
}

// A name of a file of its own: not empty, ".", "..".
bool plainName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

FolderState folderFor(const std::string& path, Folder& folder) {
  folder = nullptr;
  if (path.size() < 2 || path[0] != '/' || !plainName(nameOf(path))) {
    refuse();
    return FolderState::Refused;
  }
  return lookUpFolder(folderOf(path), folder);
}

bool mayChange(const std::string& path) {
  Folder folder;
  if (folderFor(path, folder) != FolderState::Refused) return true;
  errno = EPERM;
  return false;
}

bool openForWriting(FdWriter& out, const std::string& path, std::ios::openmode mode) {
  const std::string name = nameOf(path);
  Folder folder = mayChange(path) ? openFolder(folderOf(path), true) : nullptr;
  if (!folder) {
    out.open(Fd());
    return false;
  }
  // A link in the file's place goes as a link; O_NOFOLLOW refuses one that
  // appears meanwhile.
  struct stat st;
  if (fstatat(folder->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
      unlinkat(folder->fd.get(), name.c_str(), 0) != 0) {
    out.open(Fd());
    return false;
  }
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  flags |= (mode & std::ios::app) ? O_APPEND : O_TRUNC;
  out.open(Fd(openat(folder->fd.get(), name.c_str(), flags, 0666)));
  return out.is_open();
}

bool renameFile(const std::string& from, const std::string& to) {
  if (!mayChange(from) || !mayChange(to)) return false;
  Folder source = openFolder(folderOf(from), false);
  Folder target = source ? openFolder(folderOf(to), true) : nullptr;
  if (!target) return false;
  return renameat(source->fd.get(), nameOf(from).c_str(), target->fd.get(), nameOf(to).c_str()) == 0;
}
