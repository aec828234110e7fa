// The stored images of the installed packages: the package file each
// image-only entry keeps, read back into records at start-up, and kept only
// as a copy of the bytes its install read and checked. Beside each image the
// database entry holds the SHA-256 of those bytes (the file "digest", 64
// hex digits and a line feed); an image whose bytes no longer match it is
// not read.
#pragma once

#include <set>
#include <string>

#include "model/package.h"
#include "stage/manifest.h"
#include "stage/staged_copy.h"

struct Console;

// The file of a database directory that holds its stored image's digest.
inline constexpr char kImageDigestFile[] = "digest";

// Appends to set.packages one record per stored image of the database
// entries, plus one per member of a stored bundle (members first, then the
// bundle). The image of entry N is the file "image" of its database
// directory (the boot image when that is the link to it), or prefix + N
// when usePrefix is set; a link or anything else but a regular file there is
// no image. An image that does not match the digest of entry N is ignored
// with a warning, and N is added to ignored; so is one without a digest
// (kept by an installer from before them) unless its signatures still hold.
// False when the database directory cannot be opened.
[[nodiscard]] bool readStoredImages(Console& console, PackageSet& set, const std::string& prefix,
                                    bool usePrefix, std::set<std::string>* ignored = nullptr);

// The mode of the image kept from a package read from a stream, which has no
// file of its own to take one from: rw-r--r--, as the system's files have.
inline constexpr uint32_t kStreamImageMode = 0644;

// Keeps the copy of a package file as the stored image of the package with
// the given database directory: the copy's staged file gets mode (the
// package file's: PackageFile::mode) and is moved into the directory as
// "image", or for the boot image onto the boot image path with "image" a
// link to it, and the digest of the copy is staged beside it. False,
// reported, when the copy or the digest could not be written.
[[nodiscard]] bool keepStoredImage(Console& console, Manifest& manifest, StagedCopy& copy,
                                   const std::string& directory, bool bootImage,
                                   uint32_t mode = kStreamImageMode);
