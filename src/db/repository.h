// Loading the installed packages at start-up: stored images, database
// entries, and the pending actions that other programs of the system leave in
// schedule files under /ram/pdb/ (read only; the installer never writes them).
#pragma once

#include <string>

class Package;
class PackageSet;

// Fills the set's packages from the stored images, then the database files,
// then the schedule files. Prints "could not open repo" (and leaves the set
// empty) when /flash/var/pdb/ cannot be read.
void loadRepository(PackageSet& set, bool quiet, const std::string& architecture);

// "/ram/pdb/" + the name with everything but ASCII letters, digits and "-"
// left out + "/schedule"
std::string schedulePath(const std::string& name);

// Applies the first word of the package's schedule file: "uninstall",
// "enable" or "disable"; anything else, or no file, changes nothing.
void readSchedule(Package& package);
