// Installing one package from a package reader: the checks against the
// installed set, the replacement of the installed package of that name, the
// payload, the signature and the database entry, all staged in the manifest.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "cli/manifest.h"
#include "db/package.h"

class PackageReader;

// Packages whose state the user chose, with their disabled value.
using UserStates = std::map<std::string, bool>;

// Installs the package whose header part the reader stands at. bundle is
// given for a member of a bundle being installed. Returns the new record (now
// owned by the set); when the package is refused as already installed, the
// installed record of that name; else null. imageDirectory receives the
// database directory of an image-only package; bootImage whether the caller
// must keep the package file as the boot image.
Package* installPackage(PackageSet& set, Manifest& manifest, PackageReader& reader, uint32_t flags,
                        const UserStates& userStates, const DependencyRecord* bundle,
                        std::string* imageDirectory, bool* bootImage);
