// Filling the download folder (layout::kDownloadDirectory) with the planned
// files for the next upgrade run. A file is fetched under a dot name of its
// own (layout::downloadPartName), resumed with a range request after a cut,
// checked against the index (size and SHA-256), synced, and only then
// renamed to its name: the folder holds complete, checked files or nothing
// of a package. Package files the plan does not hold are removed last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/index.h"
#include "updater/fetch.h"
#include "updater/folder.h"
#include "updater/planner.h"
#include "updater/status.h"

struct Console;

struct PlannedDownload {
  const IndexEntry* entry = nullptr;
  bool present = false;      // in the folder under its name, checked
  uint64_t partBytes = 0;    // what a cut download left under its dot name
  bool foreignPart = false;  // something not the updater's own at the dot name
};

struct DownloadSurvey {
  std::vector<PlannedDownload> files;  // one per planned file, in the plan's order
  uint64_t toFetch = 0;                // bytes still to come
  uint64_t held = 0;                   // bytes the folder holds of the plan
  uint64_t room = 0;                   // free bytes of the folder's file system
};

// What the folder holds of the plan (a part longer than its file counts for
// nothing; only a regular file of one link is a part: anything else at its
// name, a link, a hard link, a FIFO or a folder, is foreign). Changes
// nothing; false when the folder cannot be read.
[[nodiscard]] bool surveyDownloads(const Folder& folder, const UpdatePlan& plan, DownloadSurvey& survey);

// Fetches what is missing from the repository, after the free-space check
// (removing, with a line, whatever foreign stands at a part's name first),
// then puts every file in place and removes what the plan does not hold.
// Prints a progress bar counted in bytes and a line per failure.
UpdaterStatus downloadPlan(Console& console, Fetcher& fetcher, const std::string& repository,
                           const Folder& folder, DownloadSurvey& survey, const FetchSettings& settings);

// kB, rounded up, for messages.
uint64_t kilobytes(uint64_t bytes);
