// Deciding the pending enable, disable and uninstall actions of the installed
// packages: their consequences over the whole set, the order they are carried
// out in, and the clean-up run's choice of what goes.
#pragma once

#include <vector>

#include "model/package.h"

struct Console;

// Works out the consequences of the pending actions over the whole set
// (bundle members follow their bundle, needed packages stay, conflicts among
// enabled packages are settled, dependents of what goes are disabled or
// uninstalled, bundles without members go); only the actions change. A
// request that would leave no package enabled is refused: every action is
// then reset to none and false returned. Verbosity 0 prints nothing.
[[nodiscard]] bool settleScheduledActions(Console& console, PackageSet& set, int verbosity);

// What carrying out the settled actions does, in order.
struct ActionPlan {
  std::vector<Package*> going;     // uninstalled or disabled, in reverse set order
  std::vector<Package*> enabling;  // in dependency order
};

// Settles the actions and lists what they do. False when the request is
// refused (the plan is then empty).
[[nodiscard]] bool planScheduledActions(Console& console, PackageSet& set, int verbosity,
                                        ActionPlan& plan);

// The clean-up run's choice: every package not made for the current base
// system (a few base packages and bundles aside) is marked for uninstall.
void markOutdatedForCleanup(PackageSet& set);
