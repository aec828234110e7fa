// Loading the installed packages at start-up: stored images, database
// entries, and the pending actions of the schedule files.
#pragma once

#include <string>

struct Console;
class PackageSet;

// Fills the set's packages from the stored images, then the database files,
// then the schedule files. Prints "could not open repo" (and leaves the set
// empty) when the database directory cannot be read.
void loadRepository(Console& console, PackageSet& set, const std::string& architecture);
