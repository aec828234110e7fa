/*
 * Installs one package file read from a stream: either a plain package handed to installPackage,
 * or a bundle whose header, member list and member packages are read in file order. The bundle's
 * record and database entry are staged first. Each member is then installed against the bundle,
 * and members of the earlier bundle that the file no longer has are dropped at the end. With an
 * earlier decision given, headers, member list and member count are compared with it, and any
 * difference sets changed and stops the install.
 */
#include "install/install_stream.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "db/database.h"
#include "db/ownership.h"
#include "install/scheduled.h"
#include "package/format.h"
#include "package/header.h"
#include "package/reader.h"
#include "resolve/run_decision.h"
#include "stage/removal.h"
#include "ui/console.h"
#include "ui/findings.h"

namespace {

// Registered with the reader as wanted before the first part is read; the member header, payload
// and signature parts are among them because members follow the bundle header in the same stream.
constexpr int32_t kWantedParts[] = {
    part::Header,      part::BundleHeader, part::MemberList, part::Architecture, part::Depends,
    part::Provides,    part::Conflicts,    part::BulkData,   part::Payload,      part::Signature,
};

// Equal only with equal lengths and, pair by pair in order, the same name and version bounds, so a
// reordered list counts as changed.
bool sameRecordList(const std::vector<DependencyRecord>& a, const std::vector<DependencyRecord>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const DependencyRecord& x, const DependencyRecord& y) {
    return x.name == y.name && x.minVersion == y.minVersion && x.maxVersion == y.maxVersion;
  });
}

// Erases by identity rather than by name, and does nothing when the record is no longer in the
// set.
void eraseRecord(PackageSet& set, const Package* record) {
  int index = set.indexOf(record);
  if (index >= 0) set.eraseAt(static_cast<size_t>(index));
}

InstallStatus installBundle(Console& console, PackageSet& set, Manifest& manifest,
                            PackageReader& reader, uint32_t flags, const FileDecision* decided,
                            const UserStates& userStates, StreamResult& result) {
  auto bundle = std::make_unique<Package>();
  if (!readPackageHeader(*bundle, reader)) return InstallStatus::Failed;
  // A header other than the decided one means the file changed between deciding and installing.
  if (decided != nullptr && (decided->head.record == nullptr || !sameHeader(*bundle, *decided->head.record))) {
    result.changed = true;
    return InstallStatus::Failed;
  }
  std::optional<RecordDecision> judged;
  if (decided == nullptr) judged = judgeBundle(set, *bundle, flags);
  const RecordDecision& head = decided != nullptr ? decided->head : *judged;
  // Any finding on the bundle's decision stops it before anything is staged.
  if (head.why) return InstallStatus::Failed;
  if (reader.currentType() == part::BulkData) reader.next();
  if (bundle->imageOnly) result.imageDirectory = databaseDirectory(*bundle);

  if (head.said) sayFinding(console, *head.said);
  if (head.verdict != Verdict::Install) return InstallStatus::NotInstalled;
  // The old bundle's files are staged for removal before its directory is reclaimed and its entry
  // rewritten.
  if (Package* old = set.find(bundle->name)) {
    removePackageFiles(*old, manifest, packagesStaying(set, {old}));
    eraseRecord(set, old);
  }
  if (!reclaimDirectory(manifest, databaseDirectory(*bundle))) return InstallStatus::Failed;
  if (!writeDatabaseEntry(console, *bundle, manifest)) return InstallStatus::Failed;

  // Members are installed against this exact version: minimum and maximum are both the new
  // bundle's version.
  const DependencyRecord reference{bundle->name, bundle->version, bundle->version, 0};
  // A second record of the same name may still be in the set; it goes too, so that after the
  // append only the new record carries the name.
  if (Package* old = set.find(bundle->name)) eraseRecord(set, old);
  set.append(std::move(bundle));
  // Taken after the new record is in the set; each member installed below is struck off, and those
  // left over are dropped at the end.
  std::set<std::string> oldMembers = membersOf(set, reference.name);

  if (reader.currentType() == part::MemberList) {
    std::vector<DependencyRecord> listed;
    // A member list that cannot be read is a broken bundle file; one that
    // reads otherwise than when the file was found, a changed one.
    if (!readRecordList(reader, listed)) return InstallStatus::Failed;
    if (decided != nullptr && !sameRecordList(listed, decided->head.record->memberList)) {
      result.changed = true;
      return InstallStatus::Failed;
    }
    blockListedMembers(set, listed, userStates);
    reader.next();
  }

  size_t memberCount = 0;
  while (reader.currentType() == part::Header) {
    // Checked before indexing decided->members, which would otherwise run past its end.
    if (decided != nullptr && memberCount == decided->members.size()) {
      // More members than when the file was found.
      result.changed = true;
      return InstallStatus::Failed;
    }
    if (memberCount == kMaxBundleMembers) return InstallStatus::NotInstalled;
    PackageResult member =
        installPackage(console, set, manifest, reader, flags,
                       decided != nullptr ? &decided->members[memberCount] : nullptr, userStates, &reference);
    if (member.outcome == PackageOutcome::Changed) result.changed = true;
    if (member.outcome == PackageOutcome::Failed || member.outcome == PackageOutcome::Changed)
      return InstallStatus::NotInstalled;
    // record is non-null here, because only Failed leaves it null and that case returned above.
    oldMembers.erase(member.record->name);
    ++memberCount;
    if (member.bootImage) result.bootImage = true;
  }
  if (reader.currentType() == part::Architecture) reader.next();
  // After the members only an architecture part may follow; any other part makes the bundle
  // NotInstalled.
  if (reader.currentType() != -1) return InstallStatus::NotInstalled;
  if (memberCount == 0) return InstallStatus::NoMember;
  if (decided != nullptr && memberCount != decided->members.size()) {
    result.changed = true;
    return InstallStatus::Failed;
  }

  dropLeftOutMembers(set, oldMembers);
  applyScheduledActions(console, set, manifest, 0);
  setProgress(console, "");
  return InstallStatus::Installed;
}

}  // namespace

StreamResult installPackageStream(Console& console, PackageSet& set, Manifest& manifest,
                                  std::istream& in, uint32_t flags, const FileDecision* decided,
                                  const UserStates& userStates, std::ostream* copy) {
  PackageReader reader(in, true, copy);
  for (int32_t type : kWantedParts) reader.addWanted(static_cast<uint32_t>(type));
  reader.next();
  StreamResult result;
  // A stream without a bundle header is a plain package, and one already installed still counts as
  // Installed.
  if (reader.currentType() != part::BundleHeader) {
    PackageResult installed = installPackage(console, set, manifest, reader, flags,
                                             decided != nullptr ? &decided->head : nullptr, userStates, nullptr);
    result.imageDirectory = installed.imageDirectory;
    result.bootImage = installed.bootImage;
    result.changed = installed.outcome == PackageOutcome::Changed;
    result.status = installed.outcome == PackageOutcome::Installed ||
                            installed.outcome == PackageOutcome::AlreadyInstalled
                        ? InstallStatus::Installed
                        : InstallStatus::Failed;
    return result;
  }
  result.status = installBundle(console, set, manifest, reader, flags, decided, userStates, result);
  return result;
}
