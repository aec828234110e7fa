// Carrying out the pending enable, disable and uninstall actions of the
// installed packages, enabling packages, and the clean-up run.
#pragma once

#include <vector>

#include "model/package.h"
#include "stage/manifest.h"

struct Console;

// Settles the pending actions over the whole set, then stages the changes. A
// request that would leave no package enabled is refused and nothing is
// staged. Verbosity 1 prints enabling, disabling and warnings; 2 also
// uninstalling. True when anything was uninstalled, disabled or enabled.
bool applyScheduledActions(Console& console, PackageSet& set, Manifest& manifest, int verbosity);

// Enables each package of the list in order: its marker files are staged.
void enablePackages(Console& console, Manifest& manifest, const std::vector<Package*>& list,
                    int verbosity);

// The "--cleanup" run: carries out the pending actions silently, then
// uninstalls every package not made for the current base system.
void cleanupPackages(Console& console, PackageSet& set, Manifest& manifest);
