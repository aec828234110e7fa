/*
 * Scratch helpers for tests: a temporary directory removed on destruction, a scoped tmpfs mount,
 * and whole-file read, write and existence checks.
 */
#include "support/scratch.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

ScratchDir::ScratchDir() {
  char pattern[] = "/tmp/scratch-XXXXXX";
  path_ = mkdtemp(pattern);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

TmpfsMount::TmpfsMount(const std::string& directory, const std::string& size)
    : directory_(directory) {
  std::filesystem::create_directories(directory);
  std::string options = "size=" + size;
  mounted_ = mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
  // MNT_DETACH unmounts lazily, so files still open in the tmpfs do not make the unmount fail.
  if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
}

void writeFile(const std::string& path, const std::string& contents) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool pathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}
