#include "cli/install_modes.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "cli/console.h"
#include "cli/manifest.h"
#include "cli/postlog.h"
#include "cli/upgrade.h"
#include "install/install_stream.h"
#include "install/ownership.h"
#include "install/staged_file.h"
#include "resolve/actions.h"
#include "ui/version.h"

namespace {

constexpr int kExitFailure = 255;  // the value -1
constexpr int kExitNoSpace = 28;
const char kImageCopy[] = "/flash/var/pdb//image";
const char kImageCopyPath[] = "/flash/var/pdb/image";
const char kChangedMarker[] = "/flash/PCKGS_CHANGED";
const char kSavedManifest[] = "/ram/MANIFEST";

// The operations the scheduled actions staged before a package is installed.
// Their temporary files are protected while the package is installed (an
// operation of the package may replace or drop theirs), so that after a
// failure they can be restored whole.
class ScheduledOperations {
 public:
  explicit ScheduledOperations(Manifest& manifest) : saved_(manifest) {
    for (auto& [target, op] : manifest) {
      if (op.kind != FileOpKind::MoveStaged) continue;
      temporaries_.insert(op.source);
      op.kind = FileOpKind::Move;
    }
  }

  // The package is in: its operations stay; a scheduled temporary file that
  // an operation of the package replaced is deleted.
  void keep(Manifest& manifest) const {
    std::set<std::string> used;
    for (auto& [target, op] : manifest) {
      if (op.kind == FileOpKind::Move && temporaries_.count(op.source) != 0) {
        op.kind = FileOpKind::MoveStaged;
        used.insert(op.source);
      }
    }
    for (const std::string& path : temporaries_)
      if (used.count(path) == 0) unlink(path.c_str());
  }

  // The package failed: nothing of it stays (its temporary files are deleted)
  // and the scheduled operations are back as they were.
  void drop(Manifest& manifest) const {
    for (const auto& [target, op] : manifest)
      if (op.kind == FileOpKind::MoveStaged && temporaries_.count(op.source) == 0)
        unlink(op.source.c_str());
    manifest = saved_;
  }

 private:
  Manifest saved_;
  std::set<std::string> temporaries_;
};

}  // namespace

int runStreamInstall(PackageSet& set, const RunOptions& options) {
  Manifest manifest;
  applyScheduledActions(set, manifest, 1);

  std::ofstream image(kImageCopy, std::ios::binary | std::ios::trunc);
  if (!image.is_open()) {
    std::cout << "ERROR: could not open image" << std::endl;
    discardManifest(manifest);
    return kExitFailure;
  }
  const ScheduledOperations scheduled(manifest);
  std::string directory;
  bool bootImage = false;
  InstallStatus status = installPackageStream(set, manifest, std::cin, options.installFlags, {},
                                              &image, &directory, &bootImage);
  image.close();

  if (status == InstallStatus::Installed) {
    scheduled.keep(manifest);
    if (!directory.empty()) {
      stageStoredImage(manifest, kImageCopyPath, directory, bootImage);
    } else {
      // Only image-only packages keep their file; a copy left here would
      // load as a package named "image".
      stageRemoval(manifest, kImageCopyPath);
    }
    stageEmptyFile(manifest, kChangedMarker);
  } else {
    // Nothing of a refused package may land, however far it got; the
    // scheduled actions still take effect.
    scheduled.drop(manifest);
    stageRemoval(manifest, kImageCopyPath);
  }
  commitManifest(manifest, false);
  savePostLog(set);
  return static_cast<int>(status);
}

int runUpgrade(PackageSet& set, const RunOptions& options) {
  Manifest manifest;
  applyScheduledActions(set, manifest, 1);

  bool failed = false;
  std::vector<PackageInfo> installed =
      upgradeDriver(set, manifest, options.installFlags, &failed);
  // A run that installed nothing because of an error must not look like a
  // run that found nothing to do.
  int status = failed ? 1 : 0;
  int64_t bootRoom = 0;
  int64_t flashRoom = 0;
  if (!(options.installFlags & InstallFlag::Reinstall) &&
      !checkFreeSpace(manifest, bootRoom, flashRoom)) {
    const char* format = "upgrade failed, free %" PRId64 " kB disk space for a %supgrade";
    if (bootRoom < 0) error(set, format, ((-bootRoom) >> 10) + 1, "kernel ");
    if (flashRoom < 0) error(set, format, ((-flashRoom) >> 10) + 1, "");
    discardManifest(manifest);
    installed.clear();
    status = kExitNoSpace;
  }
  if (!options.applyNow && !manifestRepresentable(manifest)) {
    // The saved text form cannot carry such a path; a later "--commit" would
    // apply something else.
    error(set, "could not save the file operations: a path holds a blank or control character");
    discardManifest(manifest);
    installed.clear();
    status = 1;
  }
  for (const PackageInfo& record : installed) info(set, "installed %s", packageText(record).c_str());

  if (!manifest.empty()) {
    stageEmptyFile(manifest, kChangedMarker);
    if (options.applyNow) {
      commitManifest(manifest, false);
    } else if (!writeManifest(manifest, kSavedManifest)) {
      error(set, "could not save the file operations to %s", kSavedManifest);
      discardManifest(manifest);
      status = 1;
    }
  }
  savePostLog(set);
  return status;
}
