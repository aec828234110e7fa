// What the upgrade run decides, from records alone: which package files it
// takes and in which order, what the checks find for each package, bundle
// and bundle member, the scheduled actions settled after each file, and
// what it ends with. It reads no file and prints nothing. The run carries
// the decisions out (payloads, database, manifest); the planners ask the
// same question of files they only know the records of.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/finding.h"
#include "model/package.h"
#include "resolve/install_flags.h"
#include "resolve/ordering.h"

// Packages whose state the user chose, with their disabled value.
using UserStates = std::map<std::string, bool>;

// What the run allows: its install flags, the lowest version it accepts
// (kNoMinimum without the downgrade marker), and whether its files came from
// the download folder (then a name no package serves any longer is let go).
struct RunRules {
  uint32_t flags = InstallFlag::AllowUpgrade;
  uint32_t minimum = kNoMinimum;
  bool fromDownload = false;
};

enum class Verdict : uint8_t {
  Install,       // unpacked and recorded
  AlreadyThere,  // refused as installed already: the installed record stays
  Refused,       // refused: its file fails the run
};

// The verdict on one package, bundle header or bundle member.
struct RecordDecision {
  const PackageInfo* record = nullptr;
  Verdict verdict = Verdict::Refused;
  uint32_t findings = 0;  // check bits, without the conflict that only disables
  uint32_t refusing = 0;  // those of them that refuse it
  std::vector<Finding> found;   // every finding of the checks, in order
  std::optional<Finding> said;  // the one the run shows as it checks
  std::optional<Finding> why;   // why it is refused where no check says it
  bool disabled = false;        // it goes in disabled: a conflict, or the user's choice
  bool userSet = false;         // the user chose its state
  std::string replaces;         // packageText of the installed record it replaces
};

struct FileDecision {
  size_t file = 0;  // position among the files found
  RecordDecision head;  // the plain package, or the bundle's own header
  std::vector<RecordDecision> members;  // a bundle's members, up to the first that fails it
  bool installed = false;               // the file succeeds
  std::optional<Finding> failure;       // why a bundle fails as a whole
  // What the scheduled actions settled after it did, one line each
  // ("uninstalled NAME-VERSION", "disabled ...", "enabled ...").
  std::vector<std::string> settled;
};

struct RunDecision {
  std::vector<size_t> order;      // the files selection keeps, in install order
  std::vector<LeftOut> leftOut;   // the files it drops, in found order
  std::vector<FileDecision> files;  // in install order, up to the first that fails
  bool failed = false;  // a file fails, a name goes unserved, or nothing is left
  std::optional<Finding> ending;  // why the run fails after its files
  std::vector<std::string> enabling;  // packageText of each package enabled at the end
  // The records as the run leaves them (without their file lists); empty
  // when it fails.
  std::unique_ptr<PackageSet> after;
};

// The decisions of an upgrade run over the installed records (as loaded,
// with the pending scheduled actions carried out before the run) and the
// records of the package files found, in the order they were found.
RunDecision decideRun(const PackageSet& installed, const std::vector<const PackageInfo*>& found,
                      const RunRules& rules);

// The steps the decision and the run share, each over the records of a set.

// A copy of the records of set without their file lists.
std::unique_ptr<PackageSet> copyRecords(const PackageSet& set);

// The user's choices among the installed records.
UserStates userStatesOf(const PackageSet& set);
// The names the installed, enabled records answer to: what must still be
// served after the run.
std::set<std::string> wantedNamesOf(const PackageSet& set);

// The verdict on installing record over set; member: it comes in a bundle
// (the checks then say nothing but the flagged-state warning), bundleName
// the bundle's.
RecordDecision judgeRecord(const PackageSet& set, const PackageInfo& record, uint32_t flags,
                           const UserStates& userStates, const std::string* bundleName);
// The verdict on a bundle's own header.
RecordDecision judgeBundle(const PackageSet& set, const PackageInfo& bundle, uint32_t flags);

// A nameless record that conflicts with each listed member whose state the
// user did not choose, so that the member goes in disabled.
void blockListedMembers(PackageSet& set, const std::vector<DependencyRecord>& listed,
                        const UserStates& userStates);
// The names of the installed members of the bundle.
std::set<std::string> membersOf(const PackageSet& set, const std::string& bundle);
// Schedules the uninstall of the old members a new bundle left out.
void dropLeftOutMembers(PackageSet& set, const std::set<std::string>& names);

// The end of the run: a wanted name that nothing serves (unless the files
// came from the download folder), and the disabled records to enable.
struct NamesCheck {
  std::optional<Finding> missing;
  std::vector<Package*> enable;
};
NamesCheck checkNames(const PackageSet& set, const std::set<std::string>& wanted, bool fromDownload);
// True when the set still holds an installed package.
bool anyInstalled(const PackageSet& set);

// Carries the scheduled actions out on the records alone: settled, the
// uninstalled leave, the disabled and enabled change state. The lines say
// what changed.
std::vector<std::string> settleRecords(PackageSet& set);
