// Dry runs: a run's steps carried out in full, with every file they would
// write made in a scratch directory instead. Each scratch file stands for a
// file the run would have made in another directory (its home), so that the
// place chosen for the next staged file and the free-space check count it
// there. Outside a dry run none of this is consulted.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// Starts a dry run whose files go to directory; the empty string ends it.
void setDryRunDirectory(const std::string& directory);
// The scratch directory of the dry run; empty outside one.
const std::string& dryRunDirectory();
inline bool dryRun() { return !dryRunDirectory().empty(); }

// Records that file, in the scratch directory, stands for a file in home.
// False when home does not exist (the run could not have made the file).
[[nodiscard]] bool noteScratchFile(const std::string& file, const std::string& home);
// The device of the home of a scratch file, or fallback for other files.
dev_t scratchFileDevice(const std::string& file, dev_t fallback);
// Bytes of the scratch files noted so far whose home lies on device.
uint64_t scratchBytesOn(dev_t device);
// Blocks of blockSize the scratch files that still exist would take on device.
int64_t scratchBlocksOn(dev_t device, int64_t blockSize);
