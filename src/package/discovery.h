// Turning the package files of an upload directory into package records.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/package.h"

struct Console;

// Appends a record for every good package file (name ending in ".vpk" or
// ".kpk") of directory, which ends with "/", in directory order, and reports
// each broken one with "broken package %s". A directory that cannot be opened
// adds nothing and says nothing.
void discoverPackageFiles(Console& console, const std::string& directory,
                          std::vector<std::unique_ptr<PackageFile>>& out);
