// The two install runs: one package file from standard input, and the
// upgrade run over the uploaded package files.
#pragma once

#include "cli/options.h"
#include "model/package.h"

struct Console;

// Exit status of a run that could not go on (the value -1).
constexpr int kExitFailure = 255;
// Exit status of an upgrade refused for want of room on flash.
constexpr int kExitNoSpace = 28;

// Both carry out the pending scheduled actions first and return the exit
// status of the run.
int runStreamInstall(Console& console, PackageSet& set, const RunOptions& options);
int runUpgrade(Console& console, PackageSet& set, const RunOptions& options);
