/*
 * Tracks the scratch files of a dry run. Each noted file keeps the device of its home, found by
 * path through byPath, and its size is added to that device's total once a later file is noted or
 * a total is asked for. setDryRunDirectory clears all of this state.
 */
#include "stage/dry_run.h"

#include <sys/stat.h>

#include <map>
#include <vector>

namespace {

struct ScratchFile {
  std::string path;
  dev_t home = 0;
};

std::string scratchDirectory;
std::vector<ScratchFile> scratchFiles;
std::map<std::string, size_t> byPath;
// Sizes counted per home device; each file is counted once the next one is
// noted (by then it is written and closed).
std::map<dev_t, uint64_t> countedBytes;
size_t counted = 0;

// Stops short of the last noted file. counted marks where the next call resumes, so each size is
// added once. A file that stat cannot read adds nothing and is not tried again.
void countWrittenFiles() {
  for (; counted + 1 < scratchFiles.size(); ++counted) {
    struct stat st;
    if (stat(scratchFiles[counted].path.c_str(), &st) == 0)
      countedBytes[scratchFiles[counted].home] += static_cast<uint64_t>(st.st_size);
  }
}

}  // namespace

void setDryRunDirectory(const std::string& directory) {
  scratchDirectory = directory;
  scratchFiles.clear();
  byPath.clear();
  countedBytes.clear();
  counted = 0;
}

const std::string& dryRunDirectory() { return scratchDirectory; }

bool noteScratchFile(const std::string& file, const std::string& home) {
  struct stat st;
  if (stat(home.c_str(), &st) != 0) return false;
  // Noting the same file twice points byPath at the newer entry.
  byPath[file] = scratchFiles.size();
  scratchFiles.push_back(ScratchFile{file, st.st_dev});
  countWrittenFiles();
  return true;
}

dev_t scratchFileDevice(const std::string& file, dev_t fallback) {
  auto it = byPath.find(file);
  return it == byPath.end() ? fallback : scratchFiles[it->second].home;
}

uint64_t scratchBytesOn(dev_t device) {
  countWrittenFiles();
  auto it = countedBytes.find(device);
  return it == countedBytes.end() ? 0 : it->second;
}

// Unlike scratchBytesOn, this stats every file now, the last one included, and rounds each up to
// whole blocks: 5000 bytes at 4096 count 2.
int64_t scratchBlocksOn(dev_t device, int64_t blockSize) {
  int64_t blocks = 0;
  for (const ScratchFile& file : scratchFiles) {
    struct stat st;
    if (file.home != device || stat(file.path.c_str(), &st) != 0) continue;
    blocks += (static_cast<int64_t>(st.st_size) + blockSize - 1) / blockSize;
  }
  return blocks;
}
