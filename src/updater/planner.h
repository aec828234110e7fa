// Deciding what to download: for every installed package the newest
// version in the index that the next upgrade run accepts, and the packages
// named on the command line with what they need. The plan is put to the
// decisions of the upgrade run itself (resolve/run_decision.h), so the run
// never refuses what is planned:
//
// - the run orders the download folder's files by its own rules, starting
//   from whatever order the folder lists them in. Only related files (by
//   name, member, dependency or conflict) are ordered among themselves, so
//   each group of related planned files is tried in every order of its own;
//   a plan is kept only when the run takes it in each of them. A group of
//   more than six is held to a stricter rule instead: a package whose
//   dependency only another planned package meets is planned only when that
//   one relates to no other planned package;
// - the run must accept every file, and leave every enabled package enabled
//   (nothing is uninstalled or disabled on the way); no two planned packages
//   conflict.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/package.h"
#include "package/index.h"
#include "resolve/run_decision.h"

struct Console;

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
