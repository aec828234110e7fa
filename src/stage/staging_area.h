// The staging folders: the installer's own folder in each place, where every
// staged file waits for its commit. Nothing else writes there, so anything
// found there that no commit still needs is debris of a cut run and goes.
//
// A run makes each staging folder once and keeps its handle; the free space
// of its file system is asked once and then counted down by what the run
// stages there (asked again only when the count says a file does not fit).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/fd.h"
#include "stage/folders.h"

// The staging folder of the place target lies in; empty when it lies in none.
std::string stagingFolderFor(const std::string& target);

// The staging folder in RAM (or in the fallback place when there is no RAM
// disk), where files go that do not fit beside their target.
std::string ramStagingFolder();

// The handle of folder (one of the staging folders), made with its missing
// parents as real directories the first time. Null (errno set) when it
// cannot be made or a link stands on its way.
Folder prepareStagingFolder(const std::string& folder);
// The handle of folder when this run has prepared it already, else null.
Folder preparedStagingFolder(const std::string& folder);

// True when path names an entry of one of the staging folders.
bool inStagingFolder(const std::string& path);

// Free bytes in the file system of folder (of its nearest existing
// ancestor), less what the run staged there since it asked, and less what a
// dry run has noted there already. fresh asks the file system again.
uint64_t stagingRoom(const std::string& folder, bool fresh = false);
// Counts bytes the run has just written into the file system of folder.
void noteStagedBytes(const std::string& folder, uint64_t bytes);
// The same two for a staging folder the run has prepared, by its handle.
uint64_t stagingRoomIn(const FolderHandle& folder, bool fresh = false);
void noteStagedBytesIn(const FolderHandle& folder, uint64_t bytes);

// A new file in the folder held by handle, named "tmp" and six letters or
// digits made from a number, made for writing with owner-only permissions,
// never through a link. name and number receive its name and the number. An
// invalid Fd (errno set) on failure.
Fd createStagingFile(const FolderHandle& folder, std::string& name, uint32_t& number);
// The name a staging file made from number has.
std::string stagingFileName(uint32_t number);

// Notes that the run made the staging file numbered number in folder (a
// staging folder) and keeps it for its commit.
void noteMadeStagedFile(const std::string& folder, uint32_t number);
// True when path names a staging file this run made (with O_EXCL, so a
// regular file of its own) and has not removed since.
bool madeByThisRun(const std::string& path);

// Removes a staged file (a source the manifest names); through its staging
// folder's handle when it is in one.
void removeStagedFile(const std::string& path);

// Removes every file of every staging folder, never following a link. Only
// for a run that has finished any journal and holds no saved manifest.
void sweepStagingFolders();

// Removes the staging folders (and the installer's folder of each place)
// that are empty at the end of a run; a folder that holds anything stays.
void releaseStagingFolders();
