#include "cli/install_modes.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iostream>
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
const char kBootImage[] = "/flash/bootimage";
const char kChangedMarker[] = "/flash/PCKGS_CHANGED";
const char kSavedManifest[] = "/ram/MANIFEST";

void stageChangedMarker(Manifest& manifest) {
  std::ofstream out;
  createStagedFile(out, manifest, kChangedMarker, 1, 0);
  out.close();
}

bool sameOp(const FileOp& a, const FileOp& b) { return a.kind == b.kind && a.source == b.source; }

// Brings the manifest back to the operations of the scheduled actions alone
// (taken before a package was installed): what the failed package staged is
// dropped and its temporary files deleted. A scheduled operation the package
// replaced is restored, except a staged file, whose temporary file went with
// the replacement.
void keepOnly(Manifest& manifest, const Manifest& scheduled) {
  Manifest kept;
  for (const auto& [target, op] : scheduled) {
    auto now = manifest.find(target);
    if (now != manifest.end() && sameOp(now->second, op)) {
      kept.emplace(target, op);
      manifest.erase(now);
    } else if (op.kind != FileOpKind::MoveStaged) {
      kept.emplace(target, op);
    }
  }
  discardManifest(manifest);
  manifest.swap(kept);
}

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
  const Manifest scheduled = manifest;
  std::string directory;
  bool bootImage = false;
  InstallStatus status = installPackageStream(set, manifest, std::cin, options.installFlags, {},
                                              &image, &directory, &bootImage);
  image.close();

  if (status == InstallStatus::Installed) {
    if (!directory.empty()) {
      const std::string target = directory + "image";
      if (bootImage) {
        stageMove(manifest, kImageCopyPath, kBootImage);
        stageSymlink(manifest, kBootImage, target);
      } else {
        stageMove(manifest, kImageCopyPath, target);
      }
    } else {
      // Only image-only packages keep their file; a copy left here would
      // load as a package named "image".
      stageRemoval(manifest, kImageCopyPath);
    }
    stageChangedMarker(manifest);
  } else {
    // Nothing of a refused package may land, however far it got; the
    // scheduled actions still take effect.
    keepOnly(manifest, scheduled);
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
  for (const PackageInfo& record : installed) info(set, "installed %s", packageText(record).c_str());

  if (!manifest.empty()) {
    stageChangedMarker(manifest);
    if (options.applyNow) {
      commitManifest(manifest, false);
    } else if (!writeManifest(manifest, kSavedManifest)) {
      error(set, "could not save the file operations: a path holds a blank or control character");
      discardManifest(manifest);
      status = 1;
    }
  }
  savePostLog(set);
  return status;
}
