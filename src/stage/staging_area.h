// The staging folders: the installer's own folder in each place, where every
// staged file waits for its commit. Nothing else writes there, so anything
// found there that no commit still needs is debris of a cut run and goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// The staging folder of the place target lies in; empty when it lies in none.
std::string stagingFolderFor(const std::string& target);

// The staging folder in RAM (or in the fallback place when there is no RAM
// disk), where files go that do not fit beside their target.
std::string ramStagingFolder();

// Makes folder and its missing parents as real directories. False (errno set)
// when it cannot be made or a link stands on its way.
[[nodiscard]] bool prepareStagingFolder(const std::string& folder);

// True when path names an entry of one of the staging folders.
bool inStagingFolder(const std::string& path);

// Free bytes in the file system of folder (of its nearest existing
// ancestor), less what a dry run has noted there already.
uint64_t stagingRoom(const std::string& folder);

// Removes every file of every staging folder, never following a link. Only
// for a run that has finished any journal and holds no saved manifest.
void sweepStagingFolders();

// Removes the staging folders (and the installer's folder of each place)
// that are empty at the end of a run; a folder that holds anything stays.
void releaseStagingFolders();
