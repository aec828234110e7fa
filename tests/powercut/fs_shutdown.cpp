// Usage: fs_shutdown DIR nologflush|logflush
// Shuts down the ext4 file system DIR is on, as a power cut would leave it:
// with nologflush whatever is not yet committed to its journal is lost, with
// logflush the journal is committed first. Every later call on it fails; an
// unmount and a mount (which replays the journal) bring it back.
// scripts/test-powercut cuts runs of the installer with it.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// From the kernel's fs/ext4/ext4.h, which no exported header carries.
constexpr unsigned long kShutdown = _IOR('X', 125, uint32_t);
constexpr uint32_t kLogFlush = 1;
constexpr uint32_t kNoLogFlush = 2;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "nologflush") != 0 && std::strcmp(argv[2], "logflush") != 0)) {
    std::fprintf(stderr, "usage: fs_shutdown DIR nologflush|logflush\n");
    return 2;
  }
  uint32_t flags = std::strcmp(argv[2], "logflush") == 0 ? kLogFlush : kNoLogFlush;
  int fd = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    std::fprintf(stderr, "fs_shutdown: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  if (ioctl(fd, kShutdown, &flags) != 0) {
    std::fprintf(stderr, "fs_shutdown: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  close(fd);
  return 0;
}
