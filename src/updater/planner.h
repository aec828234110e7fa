// Deciding what to download: for every installed package the newest
// version in the index that the next upgrade run accepts, and the packages
// named on the command line with what they need. The plan is tried against
// the installed set with the upgrade run's own steps (selection and
// ordering, the plan checks of each package, the scheduled actions settled
// after each), so the run never refuses what is planned:
//
// - every planned file survives the run's selection, and no two planned
//   packages conflict;
// - the run orders the download folder's files by its own rules, whatever
//   order the folder lists them in. A planned package whose dependency only
//   another planned package meets is planned only when that one relates to no
//   other planned package (then the run installs it first in every order);
//   otherwise it waits for a later round, after this run installed what it
//   needs;
// - the run, tried in two orders, accepts every file and leaves every enabled
//   package enabled (nothing is uninstalled or disabled on the way).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/package.h"
#include "package/index.h"

struct Console;

// What the next upgrade run allows: its install flags and the lowest version
// it accepts (kNoMinimum without the downgrade marker).
struct RunRules {
  uint32_t flags = 0;
  uint32_t minimum = 0;
};
// The rules of the upgrade run on this machine, read from the downgrade
// marker as the run reads it.
RunRules upgradeRunRules();

enum class PlanReason {
  Upgrade,  // a newer version of an installed package
  Named,    // named on the command line
  Needed,   // another planned package needs it
};

struct PlannedFile {
  const IndexEntry* entry = nullptr;
  PlanReason reason = PlanReason::Upgrade;
  std::string replaces;  // packageText of the installed package it replaces; empty when new
  std::string neededBy;  // for Needed: the package that needs it
};

struct HeldPackage {
  std::string installed;  // packageText of the installed package
  std::string newest;     // packageText of its newest version in the index
  std::string why;
};

struct UpdatePlan {
  std::vector<PlannedFile> files;  // in an order the run installs them
  std::vector<HeldPackage> held;   // newer versions the run would not take now
  std::vector<std::string> refused;  // named packages that cannot be planned: "NAME: why"
};

// The plan over the installed set (as loaded, scheduled actions pending) and
// the index entries the reader kept. Prints nothing.
UpdatePlan planUpdate(const PackageSet& installed, const std::vector<IndexEntry>& entries,
                      const std::vector<std::string>& named, const RunRules& rules);

// Which index entries the plan can use, so that the index reader keeps only
// those: the entries related to an installed or named package, and those
// that provide what kept entries need. The reader reads the index again as
// long as it learns new needs. Entries for another architecture, and
// unrecorded ones, are never used.
class PlanFilter {
 public:
  PlanFilter(const PackageSet& installed, const std::vector<std::string>& named);
  bool keeps(const IndexEntry& entry) const;
  // Learns what the kept entries need; true when that is more than before.
  bool learnNeeds(const std::vector<IndexEntry>& kept);

 private:
  bool usable(const IndexEntry& entry) const;
  std::string architecture_;
  std::vector<std::string> targets_;  // sorted
  std::vector<std::string> needed_;   // sorted
};
