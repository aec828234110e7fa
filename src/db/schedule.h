// Schedule files: the pending actions that other programs of the system leave
// for a package (read only; the installer never writes them).
#pragma once

#include <string>

class Package;

// The schedule file of a package name (only ASCII letters, digits and "-" of
// the name are kept in it).
std::string schedulePath(const std::string& name);

// Applies the first word of the package's schedule file: "uninstall",
// "enable" or "disable"; anything else, or no file, changes nothing.
void readSchedule(Package& package);
