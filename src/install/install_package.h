// Installing one package from a package reader: the checks against the
// installed set, the replacement of the installed package of that name, the
// payload, the signature and the database entry, all staged in the manifest.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "model/package.h"
#include "resolve/run_decision.h"
#include "stage/manifest.h"

struct Console;
class PackageReader;

enum class PackageOutcome {
  Installed,         // record is the new record, now owned by the set
  AlreadyInstalled,  // refused as already installed: record is the installed one
  Failed,            // refused or failed (reported where it was found)
  Changed,           // its header is not the one decided on: the file changed
};

struct PackageResult {
  PackageOutcome outcome = PackageOutcome::Failed;
  Package* record = nullptr;  // null exactly when the outcome is Failed
  // The database directory of an image-only package, whatever the outcome.
  std::string imageDirectory;
  // Whether the caller must keep the package file as the boot image.
  bool bootImage = false;
};

// Installs the package whose header part the reader stands at: as decided
// when decided is given (once its header is the one decided on), else as the
// checks decide now, over set. bundle is given for a member of a bundle
// being installed.
PackageResult installPackage(Console& console, PackageSet& set, Manifest& manifest,
                             PackageReader& reader, uint32_t flags, const RecordDecision* decided,
                             const UserStates& userStates, const DependencyRecord* bundle);
