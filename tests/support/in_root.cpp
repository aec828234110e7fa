/*
 * Runs a callback in a forked child that has changed its root to a FakeRoot, and brings its text
 * back through a pipe. The child chroots, unsharing a user namespace when plain chroot is refused,
 * and writes the text; the parent reads to end of file, then reaps the child.
 */
#include "support/in_root.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

bool enterRoot(const std::string& path) {
  if (chroot(path.c_str()) != 0) {
    // Without privileges, a user namespace gives the right to chroot.
    if (errno != EPERM || unshare(CLONE_NEWUSER) != 0 || chroot(path.c_str()) != 0) return false;
  }
  return chdir("/") == 0;
}

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string callInRoot(const FakeRoot& root, const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "<child failed: pipe>";
  // Without this flush, output still buffered here would be written twice, once by each process.
  std::cout.flush();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string text = enterRoot(root.path()) ? body() : "<child failed: chroot>";
    std::cout.flush();
    writeAll(fds[1], text);
    // _exit skips the exit handlers and static destructors the child shares with the test process.
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed: status>" + text;
  return text;
}
