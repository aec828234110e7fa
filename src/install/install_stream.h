// Installing a package file delivered by a stream: a plain package, or a
// bundle and its member packages.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "cli/manifest.h"
#include "db/package.h"
#include "install/install_package.h"

enum class InstallStatus : int {
  Installed = 0,
  Failed = 1,        // plain package refused or failed; bundle header or entry unusable
  NotInstalled = 2,  // bundle refused, a member failed, or a stray part after the members
  NoMember = 3,      // bundle without any member
};

// Installs the package file read from in. copy, when given, receives every
// byte read. imageDirectory receives the database directory of an image-only
// package or bundle; bootImage whether the file must be kept as the boot
// image. Every status but Installed means the caller must discard the
// manifest.
InstallStatus installPackageStream(PackageSet& set, Manifest& manifest, std::istream& in,
                                   uint32_t flags, const UserStates& userStates,
                                   std::ostream* copy, std::string* imageDirectory,
                                   bool* bootImage);
