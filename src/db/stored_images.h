// The stored images of the installed packages: the package file each
// database entry keeps, read back into records at start-up.
#pragma once

#include <string>

#include "model/package.h"

// Appends to set.packages one record per stored image of the database
// entries, plus one per member of a stored bundle (members first, then the
// bundle). The image of entry N is the file "image" of its database
// directory, or prefix + N when usePrefix is set. False when the database
// directory cannot be opened.
[[nodiscard]] bool readStoredImages(PackageSet& set, const std::string& prefix, bool usePrefix);
