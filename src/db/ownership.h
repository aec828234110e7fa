// File ownership: the paths an installed package owns, and staging the
// removal of its files, database directory and stored image.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "stage/manifest.h"

class PackageInfo;
class Package;
class PackageSet;

// The package's directory in the database, ending with "/".
std::string databaseDirectory(const PackageInfo& package);

// A file the package owns that other installed packages own too.
struct SharedFile {
  std::string path;                 // the full path below flash
  std::vector<std::string> others;  // names of the other owners, in load order
};

// The packages of set that are not in going, in load order.
std::vector<const Package*> packagesStaying(const PackageSet& set,
                                            const std::unordered_set<const Package*>& going = {});

// The names of the packages among staying, other than package, that own path.
std::vector<std::string> otherOwners(const std::vector<const Package*>& staying, const Package& package,
                                     const std::string& path);

// Stages the removal of everything the package owns, its database directory
// and image, and its boot image when nothing else links to it. A file that
// a package among staying owns too stays; those files are returned.
std::vector<SharedFile> removePackageFiles(Package& package, Manifest& manifest,
                                           const std::vector<const Package*>& staying);

// True when path lies below flash and every component after it is neither
// empty, "." nor "..": a path that names one entry below flash, never flash
// itself.
bool namesFileBelowFlash(const std::string& path);

// The file an owned path names, or the empty string when it does not name a
// file below flash (such paths are never removed).
std::string ownedFilePath(const std::string& recorded);
