#include "platform/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// -1: not tried yet; 0: no openat2 here; 1: it works.
int kernelWalk = -1;

bool dotComponent(std::string_view component) { return component == "." || component == ".."; }

bool anyDotComponent(std::string_view relative) {
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (dotComponent(relative.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

#ifdef SYS_openat2
Fd openWithKernel(int base, std::string_view relative) {
  open_how how{};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const std::string path = relative.empty() ? std::string(".") : std::string(relative);
  for (int attempt = 0;; ++attempt) {
    const long fd = syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    // A rename elsewhere in the tree during the walk: the kernel asks for a retry.
    if (errno != EAGAIN || attempt == 8) break;
  }
  return Fd();
}
#else
Fd openWithKernel(int, std::string_view) {
  errno = ENOSYS;
  return Fd();
}
#endif

Fd openByComponents(int base, std::string_view relative) {
  Fd current(openat(base, ".", kFolderFlags));
  size_t start = 0;
  while (current && start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string component(relative.substr(start, end - start));
    start = end + 1;
    if (component.empty()) continue;
    Fd next(openat(current.get(), component.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!next) {
      // O_NOFOLLOW with O_DIRECTORY reports a link as "not a directory":
      // told apart here, so that both walks answer alike.
      const int code = errno;
      struct stat st;
      if ((code == ENOTDIR || code == ELOOP) &&
          fstatat(current.get(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      else
        errno = code;
      return Fd();
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace

bool kernelWalksBeneath() {
  if (kernelWalk < 0) {
    const int saved = errno;
    Fd probe = openWithKernel(AT_FDCWD, "");
    // Without openat2 (an older kernel, or an emulator that lacks it), or
    // with it refused by a seccomp filter.
    if (probe)
      kernelWalk = 1;
    else if (errno == ENOSYS || errno == EPERM)
      kernelWalk = 0;
    errno = saved;
  }
  return kernelWalk == 1;
}

Fd openFolderBeneath(int base, std::string_view relative, BeneathWalk walk) {
  if (anyDotComponent(relative)) {
    errno = EXDEV;
    return Fd();
  }
  if (walk == BeneathWalk::Components || (walk == BeneathWalk::Auto && !kernelWalksBeneath()))
    return openByComponents(base, relative);
  Fd folder = openWithKernel(base, relative);
  if (!folder && errno == ENOSYS && walk == BeneathWalk::Auto) {
    kernelWalk = 0;
    return openByComponents(base, relative);
  }
  return folder;
}

bool changeModeBeneath(int folder, const char* name, unsigned mode) {
  // One call where the kernel has fchmodat2, which can refuse a link itself.
  // (Asked from two threads at once when modes are applied in two halves.)
  static std::atomic<bool> noModeCall{false};
  if (!noModeCall) {
    constexpr long kFchmodat2 = 452;  // the same number on every architecture
    if (syscall(kFchmodat2, folder, name, mode, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == EOPNOTSUPP) {
      errno = ELOOP;
      return false;
    }
    if (errno != ENOSYS && errno != EPERM) return false;
    noModeCall = true;
  }
  Fd fd(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return fd && fchmod(fd.get(), mode) == 0;
}
