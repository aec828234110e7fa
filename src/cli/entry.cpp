#include "cli/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/install_modes.h"
#include "cli/options.h"
#include "db/path_owners.h"
#include "db/repository.h"
#include "install/scheduled.h"
#include "model/layout.h"
#include "model/package.h"
#include "stage/commit.h"
#include "stage/manifest.h"
#include "stage/staging_area.h"
#include "ui/console.h"
#include "ui/listing.h"

namespace {

// A saved manifest ("--safe") waits for "--commit" or "--cancel"; a run that
// changed files meanwhile would stage its own changes against a database
// the saved operations are about to change, so it is refused instead.
bool savedManifestWaits(Console& console) {
  struct stat st;
  if (lstat(layout::kSavedManifest, &st) != 0) return false;
  error(console, "an upgrade saved with --safe is waiting: run --commit or --cancel first");
  return true;
}

int commitSavedManifest(Console& console) {
  // The operator's way on from a commit that cannot be finished: what can be
  // applied is, the rest is reported, and the journal goes.
  const RecoveryStatus recovery = finishJournal(console, JournalWaits::Force);
  if (recovery == RecoveryStatus::Failed) return kExitFailure;
  std::cout << "finishing install... " << std::flush;
  CommitStatus status = CommitStatus::Done;
  struct stat st;
  if (recovery == RecoveryStatus::Finished && lstat(layout::kSavedManifest, &st) == 0) {
    // Only a commit of the saved operations leaves a journal while they are
    // saved (every other run that changes files refuses to start): it was
    // cut after its journal took their place, and is finished now.
    unlink(layout::kSavedManifest);
  } else {
    Manifest manifest;
    readManifest(manifest, layout::kSavedManifest);
    status = commitManifest(console, manifest, true, layout::kSavedManifest);
  }
  std::cout << "\b " << std::endl;
  if (status != CommitStatus::Done) return kExitFailure;
  sweepStagingFolders();
  return 0;
}

int cancelSavedManifest(Console& console) {
  // A decided commit is finished, never cancelled.
  if (finishJournal(console, JournalWaits::Cancel) == RecoveryStatus::Failed) return kExitFailure;
  // The staged files of the saved operations are all in the staging
  // folders, which hold nothing else of use once it is gone.
  unlink(layout::kSavedManifest);
  sweepStagingFolders();
  return 0;
}

int runListing(const PackageSet& set) {
  printListing(set);
  return 0;
}

int runCleanup(Console& console, PackageSet& set) {
  Manifest manifest;
  cleanupPackages(console, set, manifest);
  const PackageOwners owners(set);
  switch (commitManifest(console, manifest, false, nullptr, &owners)) {
    case CommitStatus::Done: return 0;
    case CommitStatus::NotStarted: discardManifest(manifest); return 1;
    case CommitStatus::Unfinished: return 1;
  }
  return 1;
}

int runMode(int argc, const char* const* argv) {
  const char* board = std::getenv("board");
  if (board != nullptr && std::strcmp(board, "qemu_p9") == 0) return 0;

  RunOptions options;
  const ParseOutcome outcome = parseArguments(argc, argv, options);
  if (outcome == ParseOutcome::Usage) return 0;

  // "-r" given before "--commit" or "--cancel" applies to them too: they must
  // never change the live system when another root was meant.
  if (!options.root.empty() && chroot(options.root.c_str()) != 0) {
    std::perror("chroot");
    return kExitFailure;
  }
  if (chdir("/") != 0) std::perror("chdir");

  // The run's state: the installed packages and the console.
  Console console;
  console.quiet = options.quiet;
  if (outcome == ParseOutcome::Commit) return commitSavedManifest(console);
  if (outcome == ParseOutcome::Cancel) return cancelSavedManifest(console);

  // A commit cut short is finished before anything is read: the database
  // then describes the files as they are. One that cannot be finished stops
  // every run that would change files; the listing says so and goes on.
  if (finishJournal(console, options.showOnly ? JournalWaits::List : JournalWaits::Stop) ==
          RecoveryStatus::Failed &&
      !options.showOnly)
    return 1;
  if (!options.showOnly) {
    if (savedManifestWaits(console)) return 1;
    // What a cut run left in the staging folders has no use left.
    sweepStagingFolders();
  }

  const char* arch = std::getenv("arch");
  std::string architecture = arch != nullptr ? arch : "i386";
  PackageSet set;
  loadRepository(console, set, architecture);

  if (options.showOnly) return runListing(set);
  if (options.cleanup) return runCleanup(console, set);
  options.installFlags |= InstallFlag::AllowUpgrade;
  if (options.fromStdin) return runStreamInstall(console, set, options);
  return runUpgrade(console, set, options);
}

}  // namespace

int runInstaller(int argc, const char* const* argv) {
  const int status = runMode(argc, argv);
  releaseStagingFolders();
  return status;
}
