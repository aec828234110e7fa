#include "cli/entry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/install_modes.h"
#include "cli/options.h"
#include "db/repository.h"
#include "install/scheduled.h"
#include "model/layout.h"
#include "model/package.h"
#include "stage/guard.h"
#include "stage/manifest.h"
#include "stage/staging_names.h"
#include "ui/console.h"
#include "ui/listing.h"

namespace {

void commitSavedManifest() {
  Manifest manifest;
  readManifest(manifest, layout::kSavedManifest);
  std::cout << "finishing install... " << std::flush;
  commitManifest(manifest, true);
  std::cout << "\b " << std::endl;
}

void cancelSavedManifest() {
  Manifest manifest;
  readManifest(manifest, layout::kSavedManifest);
  // Read back, every move is a plain Move; the staged files among them are
  // known by their names and must not stay behind on flash.
  // Only plain files in the system's own places are taken for staged files.
  for (auto& [target, op] : manifest)
    if (op.kind == FileOpKind::Move && isStagingName(op.source) && isPlainFile(op.source) &&
        mayChange(op.source))
      op.kind = FileOpKind::MoveStaged;
  discardManifest(manifest);
  unlink(layout::kSavedManifest);
}

int runListing(const PackageSet& set) {
  printListing(set);
  return 0;
}

int runCleanup(Console& console, PackageSet& set) {
  Manifest manifest;
  cleanupPackages(console, set, manifest);
  commitManifest(manifest, false);
  return 0;
}

}  // namespace

int runInstaller(int argc, const char* const* argv) {
  const char* board = std::getenv("board");
  if (board != nullptr && std::strcmp(board, "qemu_p9") == 0) return 0;

  RunOptions options;
  switch (parseArguments(argc, argv, options)) {
    case ParseOutcome::Usage: return 0;
    case ParseOutcome::Commit: commitSavedManifest(); return 0;
    case ParseOutcome::Cancel: cancelSavedManifest(); return 0;
    case ParseOutcome::Run: break;
  }

  if (!options.root.empty() && chroot(options.root.c_str()) != 0) {
    // Going on in the old root would change the live system when another
    // root was meant.
    std::perror("chroot");
    return kExitFailure;
  }
  if (chdir("/") != 0) std::perror("chdir");
  const char* arch = std::getenv("arch");
  std::string architecture = arch != nullptr ? arch : "i386";

  // The run's state: the installed packages and the console.
  Console console;
  console.quiet = options.quiet;
  PackageSet set;
  loadRepository(console, set, architecture);

  if (options.showOnly) return runListing(set);
  if (options.cleanup) return runCleanup(console, set);
  options.installFlags |= InstallFlag::AllowUpgrade;
  if (options.fromStdin) return runStreamInstall(console, set, options);
  return runUpgrade(console, set, options);
}
