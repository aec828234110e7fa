#include "cli/upgrade.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "cli/postlog.h"
#include "db/ownership.h"
#include "db/stored_images.h"
#include "install/install_stream.h"
#include "install/run_rules.h"
#include "install/scheduled.h"
#include "model/layout.h"
#include "package/discovery.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "resolve/install_flags.h"
#include "resolve/ordering.h"
#include "resolve/plan.h"
#include "resolve/run_decision.h"
#include "stage/removal.h"
#include "stage/staged_copy.h"
#include "ui/console.h"
#include "ui/findings.h"

namespace {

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

void reportCopyFailure(Console& console, const PackageFile& file) {
  error(console, "could not copy package file %s: %s", file.path.c_str(), std::strerror(errno));
}

std::vector<PackageInfo> giveUp(Manifest& manifest, bool* failed) {
  discardManifest(manifest);
  if (failed != nullptr) *failed = true;
  return {};
}

}  // namespace

UpgradeChoice decideUpgrade(Console& console, const PackageSet& set, uint32_t flags,
                            const std::string& packageDirectory,
                            const std::optional<std::string>& downgradeMarker) {
  UpgradeChoice choice;
  choice.rules = upgradeRunRules(flags, downgradeMarker);
  choice.rules.fromDownload = findPackageFiles(console, choice.files, packageDirectory);
  std::vector<const PackageInfo*> found;
  for (auto& file : choice.files) found.push_back(file.get());
  choice.decision = decideRun(set, found, choice.rules);
  return choice;
}

std::vector<PackageInfo> upgradeDriver(Console& console, PackageSet& set, Manifest& manifest,
                                       uint32_t flags, bool* failed,
                                       const std::string& packageDirectory,
                                       const std::optional<std::string>& downgradeMarker) {
  if (failed != nullptr) *failed = false;
  // Decided first, on the records alone; then carried out file by file.
  UpgradeChoice choice = decideUpgrade(console, set, flags, packageDirectory, downgradeMarker);
  FileList& files = choice.files;
  const RunRules& rules = choice.rules;
  const RunDecision& decision = choice.decision;
  flags = rules.flags;
  sayLeftOut(console, decision.leftOut, true);

  const UserStates userStates = userStatesOf(set);
  const std::set<std::string> wantedNames = wantedNamesOf(set);
  if (!decision.order.empty()) loadPostLog(console);

  std::vector<PackageInfo> installed;
  for (const FileDecision& step : decision.files) {
    PackageFile* file = files[step.file].get();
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
    StreamResult result = installPackageStream(console, set, manifest, in, flags, &step, userStates,
                                               file->imageOnly ? &copy.stream() : nullptr);
    file->file.close();
    if (result.changed || (result.status == InstallStatus::Installed &&
                           result.imageDirectory.empty() == file->imageOnly)) {
      // Only a file changed in place since it was found reads otherwise now.
      error(console, "package file %s changed while it was read", file->path.c_str());
      return giveUp(manifest, failed);
    }
    if (result.status != InstallStatus::Installed) return giveUp(manifest, failed);
    if (file->imageOnly) {
      if (!keepStoredImage(console, manifest, copy, result.imageDirectory, result.bootImage, file->mode))
        return giveUp(manifest, failed);
      // The uploaded file has served; as when it was moved into place, it
      // does not stay to be found again.
      stageRemoval(manifest, file->path);
    }
    installed.push_back(static_cast<const PackageInfo&>(*file));
  }

  NamesCheck names = checkNames(set, wantedNames, rules.fromDownload);
  if (names.missing) {
    sayFinding(console, *names.missing);
    return giveUp(manifest, failed);
  }
  enablePackages(console, manifest, names.enable, 1);

  if (!anyInstalled(set)) {
    sayFinding(console, Finding{FindingKind::NothingInstalled, {}, {}, {}, 0});
    return giveUp(manifest, failed);
  }
  return installed;
}
