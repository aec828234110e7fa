#include "install/install_stream.h"

#include <memory>
#include <set>

#include "cli/console.h"
#include "db/database.h"
#include "install/ownership.h"
#include "package/format.h"
#include "package/header.h"
#include "package/reader.h"
#include "resolve/actions.h"
#include "resolve/plan.h"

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

InstallStatus installBundle(PackageSet& set, Manifest& manifest, PackageReader& reader,
                            uint32_t flags, const UserStates& userStates,
                            std::string* imageDirectory, bool* bootImage) {
  if (bootImage != nullptr) *bootImage = false;
  auto bundle = std::make_unique<Package>();
  if (!readPackageHeader(*bundle, reader) || !bundle->depends.empty() ||
      !bundle->provides.empty() || !bundle->conflicts.empty())
    return InstallStatus::Failed;
  if (reader.currentType() == part::BulkData) reader.next();
  if (bundle->imageOnly && imageDirectory != nullptr) *imageDirectory = databaseDirectory(*bundle);

  uint32_t findings = checkInstall(set, *bundle, flags);
  if (findings & ~flags) return InstallStatus::NotInstalled;
  if (Package* old = set.find(bundle->name)) {
    removePackageFiles(*old, manifest);
    eraseRecord(set, old);
  }
  if (!reclaimDirectory(manifest, databaseDirectory(*bundle))) return InstallStatus::Failed;
  if (!writeDatabaseEntry(*bundle, manifest)) return InstallStatus::Failed;

  const DependencyRecord reference{bundle->name, bundle->version, bundle->version, 0};
  if (Package* old = set.find(bundle->name)) eraseRecord(set, old);
  set.append(std::move(bundle));

  std::set<std::string> oldMembers;
  for (const auto& record : set.packages)
    if (record->bundle.name == reference.name) oldMembers.insert(record->name);

  if (reader.currentType() == part::MemberList) {
    std::vector<DependencyRecord> listed;
    // A member list that cannot be read is a broken bundle file.
    if (!readRecordList(reader, listed)) return InstallStatus::Failed;
    for (const DependencyRecord& member : listed)
      if (userStates.find(member.name) == userStates.end()) set.append(blockerFor(member.name));
    reader.next();
  }

  int memberCount = 0;
  while (reader.currentType() == part::Header) {
    bool memberBoot = false;
    Package* member =
        installPackage(set, manifest, reader, flags, userStates, &reference, nullptr, &memberBoot);
    if (member == nullptr) return InstallStatus::NotInstalled;
    oldMembers.erase(member->name);
    ++memberCount;
    if (bootImage != nullptr && memberBoot) *bootImage = true;
  }
  if (reader.currentType() == part::Architecture) reader.next();
  if (reader.currentType() != -1) return InstallStatus::NotInstalled;
  if (memberCount == 0) return InstallStatus::NoMember;

  for (const std::string& name : oldMembers) {
    int index = set.findIndex(name);
    if (index >= 0) set.packages[static_cast<size_t>(index)]->action = ScheduledAction::Uninstall;
  }
  applyScheduledActions(set, manifest, 0);
  setProgress(set, "");
  return InstallStatus::Installed;
}

}  // namespace

InstallStatus installPackageStream(PackageSet& set, Manifest& manifest, std::istream& in,
                                   uint32_t flags, const UserStates& userStates,
                                   std::ostream* copy, std::string* imageDirectory,
                                   bool* bootImage) {
  PackageReader reader(in, true, copy);
  for (int32_t type : kWantedParts) reader.addWanted(static_cast<uint32_t>(type));
  reader.next();
  if (reader.currentType() != part::BundleHeader) {
    Package* installed = installPackage(set, manifest, reader, flags, userStates, nullptr,
                                        imageDirectory, bootImage);
    return installed != nullptr ? InstallStatus::Installed : InstallStatus::Failed;
  }
  return installBundle(set, manifest, reader, flags, userStates, imageDirectory, bootImage);
}
