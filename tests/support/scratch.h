// Scratch directories and small file-system mounts for unit tests.
#pragma once

#include <string>

// A temporary directory, removed with everything below it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A tmpfs of the given size mounted on a directory for the object's lifetime.
// mounted() is false when this machine does not allow it (not root).
class TmpfsMount {
 public:
  TmpfsMount(const std::string& directory, const std::string& size);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string directory_;
  bool mounted_ = false;
};

void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);
bool pathExists(const std::string& path);
