#include "cli/upgrade.h"

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "cli/postlog.h"
#include "db/ownership.h"
#include "install/install_stream.h"
#include "install/observer.h"
#include "install/scheduled.h"
#include "model/layout.h"
#include "package/discovery.h"
#include "platform/files.h"
#include "resolve/install_flags.h"
#include "resolve/ordering.h"
#include "resolve/plan.h"
#include "ui/console.h"

namespace {

// The lowest version accepted, or kNoMinimum. Downgrades become allowed when
// the marker exists.
uint32_t readDowngradeLimit(uint32_t& flags, const std::optional<std::string>& marker) {
  std::ifstream file;
  std::istringstream given(marker.value_or(""));
  if (!marker) file.open(layout::kDowngradeMarker);
  std::istream& in = marker ? static_cast<std::istream&>(given) : file;
  if (!marker && !file.is_open()) return kNoMinimum;
  flags |= InstallFlag::AllowDowngrade;
  uint32_t limit = 0;
  if (!(in >> limit)) limit = 0;
  return limit;
}

using FileList = std::vector<std::unique_ptr<PackageFile>>;

bool findPackageFiles(Console& console, FileList& files, const std::string& packageDirectory) {
  if (!packageDirectory.empty()) {
    discoverPackageFiles(console, packageDirectory, files);
    return false;
  }
  if (!fileExists(layout::kIgnoreMarker)) {
    discoverPackageFiles(console, layout::kDownloadDirectory, files);
    if (!files.empty()) return true;
  }
  discoverPackageFiles(console, layout::kUploadDirectory, files);
  if (files.empty()) discoverPackageFiles(console, layout::kSecondUploadDirectory, files);
  return false;
}

// The installed records that can serve each wanted name, in set order: the
// records of that name and those that provide it.
std::map<std::string, std::vector<Package*>> servingRecords(const PackageSet& set,
                                                            const std::set<std::string>& names) {
  std::map<std::string, std::vector<Package*>> serving;
  for (const auto& record : set.packages) {
    auto add = [&](const std::string& name) {
      if (names.count(name) == 0) return;
      std::vector<Package*>& list = serving[name];
      if (list.empty() || list.back() != record.get()) list.push_back(record.get());
    };
    add(record->name);
    for (const DependencyRecord& entry : record->provides)
      if (providesMatch(*record, DependencyRecord{entry.name, 0, 0, 0})) add(entry.name);
  }
  return serving;
}

std::vector<PackageInfo> giveUp(Manifest& manifest, bool* failed) {
  discardManifest(manifest);
  if (failed != nullptr) *failed = true;
  return {};
}

}  // namespace

std::vector<PackageInfo> upgradeDriver(Console& console, PackageSet& set, Manifest& manifest,
                                       uint32_t flags, bool* failed,
                                       const std::string& packageDirectory,
                                       const std::optional<std::string>& downgradeMarker) {
  if (failed != nullptr) *failed = false;
  const uint32_t downgradeLimit = readDowngradeLimit(flags, downgradeMarker);

  FileList files;
  const bool fromDownload = findPackageFiles(console, files, packageDirectory);
  std::vector<PackageFile*> order;
  for (auto& file : files) order.push_back(file.get());
  selectAndOrder(console, order, downgradeLimit, true);
  InstallObserver* observer = installObserver();
  if (observer != nullptr) {
    std::vector<const PackageFile*> found;
    for (auto& file : files) found.push_back(file.get());
    observer->selected(found, std::vector<const PackageFile*>(order.begin(), order.end()));
  }

  UserStates userStates;
  std::set<std::string> wantedNames;
  for (const auto& record : set.packages) {
    if (record->userSet) userStates[record->name] = record->disabled;
    if (record->disabled) continue;
    wantedNames.insert(record->name);
    for (const DependencyRecord& entry : record->provides) wantedNames.insert(entry.name);
  }

  if (!order.empty()) loadPostLog(console);

  std::vector<PackageInfo> installed;
  for (PackageFile* file : order) {
    // Without a buffer of its own (set before opening, to take effect) the
    // file is read in the calls its reader makes: the payload in the
    // inflater's 64 KiB blocks, copied once.
    std::ifstream in;
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(file->path, std::ios::binary);
    if (!in.is_open()) continue;  // gone since it was found
    if (observer != nullptr) observer->fileStarted(*file);
    StreamResult result = installPackageStream(console, set, manifest, in, flags, userStates, nullptr);
    in.close();
    if (observer != nullptr) observer->fileFinished(*file, static_cast<int>(result.status));
    if (result.status != InstallStatus::Installed) return giveUp(manifest, failed);
    if (file->imageOnly)
      stageStoredImage(manifest, file->path, databaseDirectory(*file), result.bootImage);
    installed.push_back(static_cast<const PackageInfo&>(*file));
  }

  std::vector<Package*> enable;
  const auto serving = servingRecords(set, wantedNames);
  for (const std::string& name : wantedNames) {
    auto found = serving.find(name);
    if (found == serving.end()) {
      if (fromDownload) continue;
      error(console, "missing package %s", name.c_str());
      return giveUp(manifest, failed);
    }
    Package* candidate = nullptr;
    for (Package* record : found->second) {
      candidate = record;
      if (!record->disabled) break;
    }
    if (!candidate->disabled) continue;
    if (findConflicting(set, *candidate) == nullptr) enable.push_back(candidate);
  }
  enablePackages(console, manifest, enable, 1);

  bool anyInstalled = false;
  for (const auto& record : set.packages) anyInstalled = anyInstalled || !record->name.empty();
  if (!anyInstalled) {
    error(console, "router installation failed!!!");
    return giveUp(manifest, failed);
  }
  return installed;
}
