#include "platform/files.h"

#include <libgen.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

std::string parentDir(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::vector<char> buffer(trimmed.begin(), trimmed.end());
  buffer.push_back('\0');
  return dirname(buffer.data());
}

void makeDirs(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return;
  std::string parent = parentDir(path);
  if (parent != path) makeDirs(parent);
  mkdir(path.c_str(), 0777);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool openForReading(std::ifstream& in, const std::string& path, FileAccept accept) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  bool wanted = S_ISREG(st.st_mode) || (accept == FileAccept::RegularOrDirectory && S_ISDIR(st.st_mode));
  if (!wanted) return false;
  in.open(path, std::ios::in | std::ios::binary);
  return in.is_open();
}
