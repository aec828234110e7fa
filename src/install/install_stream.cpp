#include "install/install_stream.h"

#include <memory>
#include <set>

#include "db/database.h"
#include "db/ownership.h"
#include "install/observer.h"
#include "install/scheduled.h"
#include "package/format.h"
#include "package/header.h"
#include "package/reader.h"
#include "resolve/plan.h"
#include "stage/removal.h"
#include "ui/console.h"

namespace {

constexpr int32_t kWantedParts[] = {
    part::Header,      part::BundleHeader, part::MemberList, part::Architecture, part::Depends,
    part::Provides,    part::Conflicts,    part::BulkData,   part::Payload,      part::Signature,
};

void eraseRecord(PackageSet& set, const Package* record) {
  int index = set.indexOf(record);
  if (index >= 0) set.eraseAt(static_cast<size_t>(index));
}

// A nameless record that conflicts with one bundle member, so that the member
// is installed disabled.
std::unique_ptr<Package> blockerFor(const std::string& member) {
  auto blocker = std::make_unique<Package>();
  blocker->conflicts.push_back(DependencyRecord{member, 0, 0, 0});
  return blocker;
}

InstallStatus installBundle(Console& console, PackageSet& set, Manifest& manifest,
                            PackageReader& reader, uint32_t flags, const UserStates& userStates,
                            StreamResult& result) {
  auto bundle = std::make_unique<Package>();
  if (!readPackageHeader(*bundle, reader)) {
    tellRefused(*bundle, "the bundle's header parts cannot be read");
    return InstallStatus::Failed;
  }
  if (!bundle->depends.empty() || !bundle->provides.empty() || !bundle->conflicts.empty()) {
    tellRefused(*bundle, "a bundle may not have depends, provides or conflicts");
    return InstallStatus::Failed;
  }
  if (reader.currentType() == part::BulkData) reader.next();
  if (bundle->imageOnly) result.imageDirectory = databaseDirectory(*bundle);

  uint32_t findings = checkInstall(console, set, *bundle, flags);
  if (InstallObserver* observer = installObserver())
    observer->checked(set, *bundle, nullptr, findings, findings & ~flags);
  if (findings & ~flags) return InstallStatus::NotInstalled;
  if (Package* old = set.find(bundle->name)) {
    tellKept(*old, removePackageFiles(*old, manifest, packagesStaying(set, {old})));
    eraseRecord(set, old);
  }
  if (!reclaimDirectory(manifest, databaseDirectory(*bundle))) {
    tellRefused(*bundle, databaseDirectory(*bundle) + " is no directory");
    return InstallStatus::Failed;
  }
  if (!writeDatabaseEntry(console, *bundle, manifest)) return InstallStatus::Failed;

  const DependencyRecord reference{bundle->name, bundle->version, bundle->version, 0};
  const PackageInfo bundleInfo = *bundle;
  if (Package* old = set.find(bundle->name)) eraseRecord(set, old);
  set.append(std::move(bundle));

  std::set<std::string> oldMembers;
  for (const auto& record : set.packages)
    if (record->bundle.name == reference.name) oldMembers.insert(record->name);

  if (reader.currentType() == part::MemberList) {
    std::vector<DependencyRecord> listed;
    // A member list that cannot be read is a broken bundle file.
    if (!readRecordList(reader, listed)) {
      tellRefused(bundleInfo, "its member list cannot be read");
      return InstallStatus::Failed;
    }
    for (const DependencyRecord& member : listed)
      if (userStates.find(member.name) == userStates.end()) set.append(blockerFor(member.name));
    reader.next();
  }

  size_t memberCount = 0;
  while (reader.currentType() == part::Header) {
    if (memberCount == kMaxBundleMembers) {
      tellRefused(bundleInfo, "it has more than " + std::to_string(kMaxBundleMembers) + " members");
      return InstallStatus::NotInstalled;
    }
    PackageResult member =
        installPackage(console, set, manifest, reader, flags, userStates, &reference);
    if (member.outcome == PackageOutcome::Failed) {
      tellRefused(bundleInfo, "a member failed, so the whole bundle does");
      return InstallStatus::NotInstalled;
    }
    oldMembers.erase(member.record->name);
    ++memberCount;
    if (member.bootImage) result.bootImage = true;
  }
  if (reader.currentType() == part::Architecture) reader.next();
  if (reader.currentType() != -1) {
    tellRefused(bundleInfo, "a part follows the last member that belongs to none");
    return InstallStatus::NotInstalled;
  }
  if (memberCount == 0) {
    tellRefused(bundleInfo, "it has no member");
    return InstallStatus::NoMember;
  }

  for (const std::string& name : oldMembers) {
    int index = set.findIndex(name);
    if (index >= 0) set.packages[static_cast<size_t>(index)]->action = ScheduledAction::Uninstall;
  }
  applyScheduledActions(console, set, manifest, 0);
  setProgress(console, "");
  return InstallStatus::Installed;
}

}  // namespace

StreamResult installPackageStream(Console& console, PackageSet& set, Manifest& manifest,
                                  std::istream& in, uint32_t flags, const UserStates& userStates,
                                  std::ostream* copy) {
  PackageReader reader(in, true, copy);
  for (int32_t type : kWantedParts) reader.addWanted(static_cast<uint32_t>(type));
  reader.next();
  StreamResult result;
  if (reader.currentType() != part::BundleHeader) {
    PackageResult installed =
        installPackage(console, set, manifest, reader, flags, userStates, nullptr);
    result.imageDirectory = installed.imageDirectory;
    result.bootImage = installed.bootImage;
    result.status = installed.outcome != PackageOutcome::Failed ? InstallStatus::Installed
                                                                : InstallStatus::Failed;
    return result;
  }
  result.status = installBundle(console, set, manifest, reader, flags, userStates, result);
  return result;
}
