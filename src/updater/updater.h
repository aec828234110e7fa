// The process entry of updater: options, root, settings, then "check" (fetch
// the index and print the plan) or "download" (also fill the download
// folder). Returns the exit status (updater/status.h).
#pragma once

#include <string>
#include <vector>

#include "updater/fetch.h"

int runUpdater(const std::vector<std::string>& args, Fetcher& fetcher);
