/*
 * Splits paths, creates directories and opens files, checking the kind through the opened
 * descriptor. openFile adds O_NOFOLLOW to openKind and openNamedFile does not.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

// Trailing slashes go, but a lone "/" stays: "/a/b/" becomes "/a/b" and then gives "/a". dirname
// may write into its argument, so it gets a writable copy.
std::string parentDir(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::vector<char> buffer(trimmed.begin(), trimmed.end());
  buffer.push_back('\0');
  return dirname(buffer.data());
}

void makeDirs(const std::string& path) {
  // Parents are made only when the first attempt fails for some reason other than EEXIST. The
  // recursion stops where dirname returns the path itself, as it does for "/" and ".".
  if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return;
  std::string parent = parentDir(path);
  if (parent != path) makeDirs(parent);
  mkdir(path.c_str(), 0777);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

namespace {

Fd openKind(const std::string& path, int flags, FileAccept accept, mode_t mode) {
  // Not blocking until the kind is known: opening a FIFO for reading would
  // wait for a writer, and for writing for a reader.
  Fd fd(open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd) return fd;
  struct stat st;
  // The check uses the descriptor, so it applies to what was actually opened.
  if (fstat(fd.get(), &st) != 0) return Fd();
  bool wanted = accept == FileAccept::CharacterDevice
                    ? S_ISCHR(st.st_mode)
                    : S_ISREG(st.st_mode) ||
                          (accept == FileAccept::RegularOrDirectory && S_ISDIR(st.st_mode));
  if (!wanted) {
    errno = EINVAL;
    return Fd();
  }
  int status = fcntl(fd.get(), F_GETFL);
  // Clears O_NONBLOCK once the kind is known, so reads and writes block as usual.
  if (status == -1 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return Fd();
  return fd;
}

}  // namespace

Fd openFile(const std::string& path, int flags, FileAccept accept, mode_t mode) {
  return openKind(path, flags | O_NOFOLLOW, accept, mode);
}

Fd openNamedFile(const std::string& path) { return openKind(path, O_RDONLY, FileAccept::RegularOnly, 0); }
