// File ownership: staging the removal of paths, of an installed package's
// files, database directory and stored image.
#pragma once

#include <string>

#include "cli/manifest.h"

class PackageInfo;
class Package;

inline constexpr char kBootImagePath[] = "/flash/bootimage";

// "/flash/var/pdb/" + name + "/"
std::string databaseDirectory(const PackageInfo& package);

// Stages the removal of an existing path; for a missing path, drops (and
// cleans up) any pending entry instead.
void stageRemoval(Manifest& manifest, const std::string& path);

// Drops a pending removal of directory d; true when d can hold a directory.
[[nodiscard]] bool reclaimDirectory(Manifest& manifest, const std::string& directory);

// Stages the removal of everything the package owns, its database directory
// and image, and its boot image when nothing else links to it.
void removePackageFiles(Package& package, Manifest& manifest);

// True when path is "/flash/" followed by components that are neither empty,
// "." nor "..": a path that names one entry below /flash, never /flash itself.
bool namesFileBelowFlash(const std::string& path);
// Stages file as the stored image of the package with the given database
// directory: moved into it, or for the boot image moved onto /flash/bootimage
// with the stored image a link to it.
void stageStoredImage(Manifest& manifest, const std::string& file, const std::string& directory,
                      bool bootImage);

// The file an owned path names, or the empty string when it does not name a
// file below /flash (such paths are never removed).
std::string ownedFilePath(const std::string& recorded);
