#include "cli/upgrade.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "cli/postlog.h"
#include "db/ownership.h"
#include "db/stored_images.h"
#include "install/install_stream.h"
#include "install/observer.h"
#include "install/scheduled.h"
#include "model/layout.h"
#include "package/discovery.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "resolve/install_flags.h"
#include "resolve/ordering.h"
#include "resolve/plan.h"
#include "stage/removal.h"
#include "stage/staged_copy.h"
#include "ui/console.h"

namespace {

// The lowest version accepted, or kNoMinimum. Downgrades become allowed when
// the marker exists.
uint32_t readDowngradeLimit(uint32_t& flags, const std::optional<std::string>& marker) {
  // Only a regular file is the marker: a FIFO or a link in its place is none.
  FileReader file;
  std::istringstream given(marker.value_or(""));
  if (!marker && !file.open(layout::kDowngradeMarker)) return kNoMinimum;
  std::istream& in = marker ? static_cast<std::istream&>(given) : file;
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

void reportCopyFailure(Console& console, const PackageFile& file) {
  error(console, "could not copy package file %s: %s", file.path.c_str(), std::strerror(errno));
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
    // Read again from its start through the descriptor it was found with,
    // whatever became of its path. The payload is read in the inflater's
    // 64 KiB calls, straight into its buffer.
    if (lseek(file->file.get(), 0, SEEK_SET) != 0) continue;
    FileReader in(file->file.get());
    // The file of an image-only package is kept as a copy of the very bytes
    // that are read and checked, made as they are read.
    StagedCopy copy;
    if (file->imageOnly && !copy.open(manifest, layout::kStreamImage, file->length)) {
      reportCopyFailure(console, *file);
      return giveUp(manifest, failed);
    }
    if (observer != nullptr) observer->fileStarted(*file);
    StreamResult result = installPackageStream(console, set, manifest, in, flags, userStates,
                                               file->imageOnly ? &copy.stream() : nullptr);
    file->file.close();
    if (observer != nullptr) observer->fileFinished(*file, static_cast<int>(result.status));
    if (result.status != InstallStatus::Installed) return giveUp(manifest, failed);
    if (result.imageDirectory.empty() == file->imageOnly) {
      // Only a file changed in place since it was found reads otherwise now.
      error(console, "package file %s changed while it was read", file->path.c_str());
      return giveUp(manifest, failed);
    }
    if (file->imageOnly) {
      if (!keepStoredImage(console, manifest, copy, result.imageDirectory, result.bootImage, file->mode))
        return giveUp(manifest, failed);
      // The uploaded file has served; as when it was moved into place, it
      // does not stay to be found again.
      stageRemoval(manifest, file->path);
    }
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
