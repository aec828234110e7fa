// Carrying out the pending enable, disable and uninstall actions of the
// installed packages, enabling packages, and the clean-up run.
#pragma once

#include <vector>

#include "cli/manifest.h"
#include "db/package.h"

// Works out the consequences of the pending actions over the whole set
// (bundle members follow their bundle, needed packages stay, conflicts among
// enabled packages are settled, dependents of what goes are disabled or
// uninstalled, bundles without members go), then stages the changes. A
// request that would leave no package enabled is refused and nothing is
// staged. Verbosity 1 prints enabling, disabling and warnings; 2 also
// uninstalling. True when anything was uninstalled, disabled or enabled.
bool applyScheduledActions(PackageSet& set, Manifest& manifest, int verbosity);

// The deciding half of applyScheduledActions: only the actions change. False
// when the request is refused (every action is then reset to none).
[[nodiscard]] bool settleScheduledActions(PackageSet& set, int verbosity);

// Enables each package of the list in order: its marker files are staged.
void enablePackages(PackageSet& set, Manifest& manifest, const std::vector<Package*>& list,
                    int verbosity);

// The "--cleanup" run: carries out the pending actions silently, then
// uninstalls every package not made for the current base system.
void cleanupPackages(PackageSet& set, Manifest& manifest);
