#include "cli/install_modes.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "cli/postlog.h"
#include "cli/upgrade.h"
#include "db/ownership.h"
#include "db/path_owners.h"
#include "db/stored_images.h"
#include "install/install_stream.h"
#include "install/scheduled.h"
#include "model/layout.h"
#include "model/version.h"
#include "platform/files.h"
#include "stage/checkpoint.h"
#include "stage/commit.h"
#include "stage/guard.h"
#include "stage/manifest.h"
#include "stage/staged_copy.h"
#include "stage/staged_file.h"
#include "stage/staging_area.h"
#include "ui/console.h"

namespace {

// Commits the run's manifest. A commit that could not start leaves nothing
// changed and its staged files go; one cut short by a failure is finished by
// the next run. A clash names the packages of the set.
bool commitAll(Console& console, Manifest& manifest, const PackageSet& set) {
  const PackageOwners owners(set);
  switch (commitManifest(console, manifest, false, nullptr, &owners)) {
    case CommitStatus::Done: return true;
    case CommitStatus::NotStarted: discardManifest(manifest); return false;
    case CommitStatus::Unfinished: return false;
  }
  return false;
}

}  // namespace

int runStreamInstall(Console& console, PackageSet& set, const RunOptions& options) {
  Manifest manifest;
  applyScheduledActions(console, set, manifest, 1);

  // The copy of the file, kept if the package is image-only.
  StagedCopy image;
  if (!image.open(manifest, layout::kStreamImage, 1)) {
    std::cout << "ERROR: could not open image" << std::endl;
    discardManifest(manifest);
    return kExitFailure;
  }
  // The operations of the scheduled actions, kept whatever becomes of the
  // package.
  const ManifestCheckpoint scheduled(manifest);
  StreamResult result =
      installPackageStream(console, set, manifest, std::cin, options.installFlags, nullptr, {},
                           &image.stream());
  if (result.status == InstallStatus::Installed && !result.imageDirectory.empty() &&
      !keepStoredImage(console, manifest, image, result.imageDirectory, result.bootImage))
    result.status = InstallStatus::Failed;

  if (result.status == InstallStatus::Installed) {
    scheduled.keep(manifest);
    // Only image-only packages keep their file.
    if (result.imageDirectory.empty()) image.discard(manifest);
    stageEmptyFile(manifest, layout::kChangedMarker);
  } else {
    // Nothing of a refused package may land, however far it got; the
    // scheduled actions still take effect.
    scheduled.drop(manifest);
    image.discard(manifest);
  }
  int status = static_cast<int>(result.status);
  if (!commitAll(console, manifest, set)) status = static_cast<int>(InstallStatus::Failed);
  savePostLog(console);
  return status;
}

int runUpgrade(Console& console, PackageSet& set, const RunOptions& options) {
  Manifest manifest;
  applyScheduledActions(console, set, manifest, 1);

  bool failed = false;
  std::vector<PackageInfo> installed =
      upgradeDriver(console, set, manifest, options.installFlags, &failed);
  // A run that installed nothing because of an error must not look like a
  // run that found nothing to do.
  int status = failed ? 1 : 0;
  int64_t bootRoom = 0;
  int64_t flashRoom = 0;
  if (!(options.installFlags & InstallFlag::Reinstall) &&
      !checkFreeSpace(manifest, bootRoom, flashRoom)) {
    const char* format = "upgrade failed, free %" PRId64 " kB disk space for a %supgrade";
    if (bootRoom < 0) error(console, format, ((-bootRoom) >> 10) + 1, "kernel ");
    if (flashRoom < 0) error(console, format, ((-flashRoom) >> 10) + 1, "");
    discardManifest(manifest);
    installed.clear();
    status = kExitNoSpace;
  }
  if (!options.applyNow && !manifestRepresentable(manifest)) {
    // The saved text form cannot carry such a path; a later "--commit" would
    // apply something else.
    error(console, "could not save the file operations: a path holds a blank or control character");
    discardManifest(manifest);
    installed.clear();
    status = 1;
  }
  for (const PackageInfo& record : installed) info(console, "installed %s", packageText(record).c_str());

  if (!manifest.empty()) {
    stageEmptyFile(manifest, layout::kChangedMarker);
    if (options.applyNow) {
      if (!commitAll(console, manifest, set)) status = 1;
    } else if (!writeManifest(manifest, layout::kSavedManifest)) {
      error(console, "could not save the file operations to %s", layout::kSavedManifest);
      discardManifest(manifest);
      status = 1;
    }
  }
  savePostLog(console);
  return status;
}
