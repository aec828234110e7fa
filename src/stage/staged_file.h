// Staged files: every file the installer writes goes to a fresh temporary
// file first, with a staged move onto its final path. Also the free-space
// check of an upgrade over all staged operations.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "stage/manifest.h"

// Opens out on a new temporary file, placed on the target's file system when
// that has room for size + 64 KiB (else in the staging place in RAM), and
// stages its move onto
// target. mode 0 keeps the owner-only permissions of the temporary file. When
// no temporary file can be made, nothing is staged and out is left failed.
std::ofstream& createStagedFile(std::ofstream& out, Manifest& manifest, const std::string& target,
                                uint32_t size, uint32_t mode);

// The mode the staged file of a target gets once its contents are trusted.
struct PendingMode {
  std::string target;
  uint32_t mode;  // as createStagedFile takes it; 0 keeps owner-only
};

// Applies the modes to the temporary files the manifest stages for their
// targets (a target staged again since has its latest file changed), never
// through a link. False (errno set) when one could not be applied.
[[nodiscard]] bool applyModes(const Manifest& manifest, const std::vector<PendingMode>& modes);

// Stages an empty file (a marker) at target.
void stageEmptyFile(Manifest& manifest, const std::string& target);

// Room left on the boot partition and on flash once the staged operations are
// applied. True when both are at least 0.
[[nodiscard]] bool checkFreeSpace(const Manifest& manifest, int64_t& bootRoom, int64_t& flashRoom);
// The same for file systems mounted elsewhere.
[[nodiscard]] bool checkFreeSpaceOn(const Manifest& manifest, const std::string& bootMount,
                                    const std::string& flashMount, int64_t& bootRoom,
                                    int64_t& flashRoom);
