#include "cli/entry.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/console.h"
#include "cli/install_modes.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "db/package.h"
#include "db/repository.h"
#include "resolve/actions.h"
#include "ui/listing.h"

namespace {

constexpr int kExitFailure = 255;  // the value -1
const char kSavedManifest[] = "/ram/MANIFEST";

void commitSavedManifest() {
  Manifest manifest;
  readManifest(manifest, kSavedManifest);
  std::cout << "finishing install... " << std::flush;
  commitManifest(manifest, true);
  std::cout << "\b " << std::endl;
}

// True for the names createStagedFile gives its temporary files.
bool isStagingName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() != 9 || base.compare(0, 3, "tmp") != 0) return false;
  return std::all_of(base.begin() + 3, base.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

void cancelSavedManifest() {
  Manifest manifest;
  readManifest(manifest, kSavedManifest);
  // Read back, every move is a plain Move; the staged files among them are
  // known by their names and must not stay behind on flash.
  for (auto& [target, op] : manifest)
    if (op.kind == FileOpKind::Move && isStagingName(op.source)) op.kind = FileOpKind::MoveStaged;
  discardManifest(manifest);
  unlink(kSavedManifest);
}

int runListing(PackageSet& set) {
  printListing(set);
  return 0;
}

int runCleanup(PackageSet& set) {
  Manifest manifest;
  cleanupPackages(set, manifest);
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

  PackageSet& set = PackageSet::instance();
  loadRepository(set, options.quiet, architecture);

  if (options.showOnly) return runListing(set);
  if (options.cleanup) return runCleanup(set);
  options.installFlags |= InstallFlag::AllowUpgrade;
  if (options.fromStdin) return runStreamInstall(set, options);
  return runUpgrade(set, options);
}
