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
#include <vector>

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
// folder's handle when it is in one, through the folders of its staged
// folder (never a link) when it is in one of those.
void removeStagedFile(const std::string& path);

// Staged folders. A folder the run brings that does not exist yet is staged
// whole: made in the staging folder of its place, under a staging file's
// name, with the run's files below it at the paths they will have. The
// commit then moves it into place with one rename instead of one for each
// file, when the run's operations below its target are exactly those files
// (otherwise each file is moved on its own, as any staged file). Nothing
// changes for the journal: the move of a staged folder is a move, applied
// and applied again after a cut like the move of a file.

// Where a file of a staged folder was made.
struct StagedFolderFile {
  Fd fd;                 // the new file, for writing, owner-only
  std::string source;    // its path
  Folder folder;         // the folder of the staged folder it is in
  Folder top;            // the staged folder itself
  std::string below;     // its path below the staged folder
};

// Makes the staged file of target in the staged folder of the topmost
// missing folder on target's way, when the staging folder stagingFolder
// (held by stagingAt) lies on the file system that folder will be on. False,
// with nothing made, when target's folder exists, when no staged folder can
// take the file (too deep, too many staged folders, one that lost a file, or
// a name taken) or making it failed: the caller then stages target as a file
// of its own.
bool createInStagedFolder(const FolderHandle& stagingAt, const std::string& stagingFolder,
                          const std::string& target, StagedFolderFile& made);

// True when path names an entry below a staged folder (or, with itself, the
// staged folder itself) of one of the staging folders.
bool inStagedFolder(const std::string& path, bool itself = false);

// A staged folder of this run that can be moved into place whole: every
// file the run made in it is still there. files: how many.
struct WholeStagedFolder {
  std::string target;
  std::string path;
  uint32_t files = 0;
};
std::vector<WholeStagedFolder> wholeStagedFolders();

// Removes the staged folders of this run with whatever they still hold
// (never following a link): after a commit that finished, or when the
// run's operations are dropped.
void removeStagedFolders();

// Removes every file and staged folder of every staging folder, never
// following a link. Only for a run that has finished any journal and holds
// no saved manifest.
void sweepStagingFolders();

// Removes the staging folders (and the installer's folder of each place)
// that are empty at the end of a run; a folder that holds anything stays.
void releaseStagingFolders();
