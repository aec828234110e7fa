// What the plan checks mean for installing one package: whether it is
// refused, and whether it goes in disabled. The install of a package acts on
// it; the updater's planner asks it of packages it has not downloaded yet.
#pragma once

#include <cstdint>

#include "install/install_package.h"
#include "model/package.h"

struct Console;

struct PackageVerdict {
  // The plan findings, without the conflict that only makes it disabled.
  uint32_t findings = 0;
  // The findings that refuse it: any not among the flags, and Reinstall (an
  // installed package of that version is kept as it is).
  uint32_t refusing = 0;
  bool disabled = false;  // it goes in disabled: a conflict, or the user's choice
  bool userSet = false;   // the user chose its state
};

// The verdict on installing package over set with the run's flags; member:
// it comes in a bundle (the checks then speak of nothing). Prints what the
// checks print.
PackageVerdict judgePackage(Console& console, const PackageSet& set, const PackageInfo& package,
                            uint32_t flags, const UserStates& userStates, bool member);
