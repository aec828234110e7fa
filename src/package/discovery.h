// Turning files on disk into package records: the package files of an upload
// directory, and the stored images of the installed packages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/package.h"

// Appends a record for every good package file (name ending in ".vpk" or
// ".kpk") of directory, which ends with "/", in directory order, and reports
// each broken one with "broken package %s". A directory that cannot be opened
// adds nothing and says nothing.
void discoverPackageFiles(const std::string& directory,
                          std::vector<std::unique_ptr<PackageFile>>& out);

// Appends to set.packages one record per stored image of the database
// entries under /flash/var/pdb/, plus one per member of a stored bundle
// (members first, then the bundle). The image of entry N is
// /flash/var/pdb/N/image, or prefix + N when usePrefix is set. False when
// /flash/var/pdb/ cannot be opened.
[[nodiscard]] bool readStoredImages(PackageSet& set, const std::string& prefix, bool usePrefix);
