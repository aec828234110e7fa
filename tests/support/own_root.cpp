#include "support/own_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

namespace {

const char* const kPlaces[] = {"flash", "ram", "rw"};

bool isPlace(const std::string& name) {
  for (const char* place : kPlaces)
    if (name == place) return true;
  return false;
}

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  return out.good();
}

// As root a mount namespace of its own; otherwise a user namespace in which
// the caller is root, with one.
std::string enterMountNamespace() {
  if (unshare(CLONE_NEWNS) == 0) return {};
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failed("unshare");
  if (!writeText("/proc/self/setgroups", "deny") ||
      !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return "cannot map the user to root";
  return {};
}

// The entry /name made again below the new root: a directory or file bound
// in (with everything mounted below it), a link copied.
std::string bindIn(const std::string& root, const std::string& name) {
  const std::string from = "/" + name;
  const std::string to = root + "/" + name;
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return {};  // gone meanwhile
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    ssize_t length = readlink(from.c_str(), target, sizeof target - 1);
    if (length < 0) return failed("readlink " + from);
    target[length] = '\0';
    return symlink(target, to.c_str()) == 0 ? std::string() : failed("symlink " + to);
  }
  if (S_ISDIR(st.st_mode)) {
    if (mkdir(to.c_str(), 0755) != 0) return failed("mkdir " + to);
  } else {
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return failed("create " + to);
    close(fd);
  }
  if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
    return failed("bind " + from);
  return {};
}

}  // namespace

std::string leaveHostPlaces() {
  // The new root is a tmpfs mounted on the first place that is a directory:
  // hidden by it inside the namespace, untouched outside.
  std::string base;
  bool present = false;
  for (const char* place : kPlaces) {
    struct stat st;
    const std::string path = std::string("/") + place;
    if (lstat(path.c_str(), &st) != 0) continue;
    present = true;
    if (base.empty() && S_ISDIR(st.st_mode)) base = path;
  }
  if (!present) return {};
  if (base.empty()) return "no place is a directory to mount the new root on";
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return failed("getcwd");

  if (std::string why = enterMountNamespace(); !why.empty()) return why;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failed("make the mounts private");
  if (mount("tmpfs", base.c_str(), "tmpfs", 0, "mode=0755") != 0) return failed("mount " + base);
  DIR* top = opendir("/");
  if (top == nullptr) return failed("opendir /");
  std::string why;
  while (const dirent* entry = readdir(top)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || isPlace(name)) continue;
    why = bindIn(base, name);
    if (!why.empty()) break;
  }
  closedir(top);
  if (!why.empty()) return why;
  if (chroot(base.c_str()) != 0) return failed("chroot");
  if (chdir(cwd) != 0) return failed(std::string("chdir ") + cwd);
  return {};
}
