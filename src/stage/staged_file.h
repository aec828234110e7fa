// Staged files: every file the installer writes goes to a new file in a
// staging folder first, written through the descriptor that made it (never
// closed and opened again), with a staged move onto its final path. Also the
// free-space check of an upgrade over all staged operations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fd_writer.h"
#include "stage/folders.h"
#include "stage/manifest.h"

// A staged file being written. Closing it (or letting it go) counts its
// bytes against the room of its staging folder.
class StagedFile : public FdWriter {
 public:
  StagedFile() = default;
  ~StagedFile() override;
  bool close();

 private:
  friend StagedFile& createStagedFile(StagedFile&, Manifest&, const std::string&, uint32_t,
                                      uint32_t);
  friend class PendingModes;
  std::string roomFolder_;      // whose room the bytes take (a dry run's)
  bool countInFolder_ = false;  // or the room of folder_'s file system
  Folder folder_;           // where the file is
  uint32_t number_ = 0;     // the number its name was made from
  // For a file in a staged folder: that folder, and the file's path below it.
  Folder top_;
  std::string below_;
};

// Opens out on a new file, placed in the staging folder of the target's
// place when that has room for size + 64 KiB (else in the staging folder in
// RAM), and stages its move onto target. Beside the target's place, a
// target whose folder does not exist yet is made in a staged folder
// (stage/staging_area.h). mode 0 keeps the owner-only
// permissions of the new file. When no file can be made (or target may not
// be changed), nothing is staged and out is left failed.
StagedFile& createStagedFile(StagedFile& out, Manifest& manifest, const std::string& target,
                             uint32_t size, uint32_t mode);

// The modes staged files get once their contents are trusted, a few bytes
// each.
class PendingModes {
 public:
  // The file out now holds gets mode (0 keeps owner-only).
  void add(const StagedFile& file, uint32_t mode);
  size_t size() const { return modes_.size(); }

 private:
  friend bool applyModes(const PendingModes& modes);
  // Applies the modes numbered [from, to) in the order they were added; the
  // errno of the first that failed, 0 when none did.
  int applyRange(size_t from, size_t to) const;
  // Files one after another in one folder: numbered staging files, or files
  // of a staged folder (folder is then the staged folder, and their paths
  // below it follow one another in below_: each as the number of bytes it
  // shares with the one before in its run (one byte, at most 255), the rest,
  // and a zero byte).
  struct Run {
    Folder folder;
    uint32_t first = 0;  // the number of the first file's name
    uint32_t count = 0;
    size_t at = 0;  // of its first mode in modes_
    bool named = false;
    size_t names = 0;  // of its first path in below_
  };
  std::vector<Run> runs_;
  std::vector<uint16_t> modes_;
  std::string below_;
  std::string lastBelow_;  // the path last added to below_
};

// Applies the modes to their staged files, never through a link; a file
// staged again since (its target's new file has a mode of its own) is passed
// over. False (errno set) when one could not be applied.
[[nodiscard]] bool applyModes(const PendingModes& modes);

// Stages an empty file (a marker) at target.
void stageEmptyFile(Manifest& manifest, const std::string& target);

// Room left on the boot partition and on flash once the staged operations are
// applied. True when both are at least 0.
[[nodiscard]] bool checkFreeSpace(const Manifest& manifest, int64_t& bootRoom, int64_t& flashRoom);
// The same for file systems mounted elsewhere.
[[nodiscard]] bool checkFreeSpaceOn(const Manifest& manifest, const std::string& bootMount,
                                    const std::string& flashMount, int64_t& bootRoom,
                                    int64_t& flashRoom);
