// Installing a package file delivered by a stream: a plain package, or a
// bundle and its member packages.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "install/install_package.h"
#include "resolve/run_decision.h"
#include "model/package.h"
#include "stage/manifest.h"

struct Console;

enum class InstallStatus : int {
  Installed = 0,
  Failed = 1,        // plain package refused or failed; bundle header or entry unusable
  NotInstalled = 2,  // bundle refused, a member failed, or a stray part after the members
  NoMember = 3,      // bundle without any member
};

struct StreamResult {
  InstallStatus status = InstallStatus::Failed;
  // The database directory of an image-only package or bundle.
  std::string imageDirectory;
  // Whether the file must be kept as the boot image.
  bool bootImage = false;
  // It reads otherwise than when it was found (and decided on).
  bool changed = false;
};

// Installs the package file read from in: as decided when decided is given
// (the file read as it was when decided on), else as the checks decide while
// it is read. copy, when given, receives every byte read. Every status but
// Installed means the caller must discard the manifest.
StreamResult installPackageStream(Console& console, PackageSet& set, Manifest& manifest,
                                  std::istream& in, uint32_t flags, const FileDecision* decided,
                                  const UserStates& userStates, std::ostream* copy);
