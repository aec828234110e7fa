// libFuzzer entry points around the one target linked in. The process moves
// into a throw-away root of its own at start: a private mount namespace (a
// user namespace too when not privileged) where a file system in memory,
// mounted on a fresh directory under $TMPDIR, becomes "/", with /proc and the
// system's programs and libraries bound in for the sanitizers. The working directory stays where it was, so
// relative corpus and artifact paths keep working.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/target.h"

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "fuzz: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

void enterThrowAwayRoot() {
  if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) die("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("private mounts");
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz-root-XXXXXX";
  if (mkdtemp(root.data()) == nullptr) die("mkdtemp");
  // In memory: every input creates and removes files; 64 MiB bound what a
  // payload can write.
  if (mount("tmpfs", root.c_str(), "tmpfs", 0, "size=64m") != 0) die("tmpfs");
  for (const char* dir : {"/proc", "/usr", "/lib", "/lib64", "/bin", "/etc"}) {
    struct stat st;
    if (lstat(dir, &st) != 0) continue;
    std::string inside = root + dir;
    if (S_ISLNK(st.st_mode)) {
      char target[256];
      ssize_t n = readlink(dir, target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (symlink(target, inside.c_str()) != 0) die("symlink");
      continue;
    }
    // Read-only: nothing an input does may reach the machine's own files.
    if (mkdir(inside.c_str(), 0755) != 0 ||
        mount(dir, inside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        mount(nullptr, inside.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      die(dir);
  }
  if (chroot(root.c_str()) != 0) die("chroot");
}

fuzz::Body theBody = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (fuzz::targets().size() != 1) {
    std::fprintf(stderr, "fuzz: %zu targets linked in, expected one\n", fuzz::targets().size());
    std::exit(1);
  }
  theBody = fuzz::targets().front().body;
  // The system's messages go to standard output; libFuzzer's to standard error.
  int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) die("/dev/null");
  close(null);
  enterThrowAwayRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::resetRoot();
  theBody(data, size);
  return 0;
}
