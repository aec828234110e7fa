// The installed-package listing of "--show": a fixed-width table written
// straight to standard output (not through the console, so quiet mode does
// not silence it).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

class PackageSet;

// Header, a rule of 94 "-", then one row per package in load order; control
// bytes of names and notes are written as "\xHH" (escapeControls).
void printListing(const PackageSet& set);
void printListing(const PackageSet& set, std::ostream& out);

// A build time as UTC "%b/%d/%Y %H:%M:%S" (C locale names), or "" when it
// cannot be converted.
std::string builtText(uint32_t buildTime);
