// The two install runs: one package file from standard input, and the
// upgrade run over the uploaded package files.
#pragma once

#include "cli/options.h"
#include "db/package.h"

// Both carry out the pending scheduled actions first and return the exit
// status of the run.
int runStreamInstall(PackageSet& set, const RunOptions& options);
int runUpgrade(PackageSet& set, const RunOptions& options);
