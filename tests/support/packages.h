// Package files for tests, made with the writer library and signed with the
// development key the installer is built to trust.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/fake_root.h"
#include "vpk/writer.h"

using FileList = std::vector<std::pair<std::string, std::string>>;  // path in package, contents

// A plain package with its files (mode 0644, every machine), a fixed build
// time and a full signature.
vpk::PackageRecipe packageRecipe(const std::string& name, uint32_t version, const FileList& files = {});
// An image-only boot-image package "kernel" of this version (4 KiB of bulk
// data): what the swap races put in the upload folder.
vpk::PackageRecipe kernelRecipe(uint32_t version);

vpk::Container signedPackage(const vpk::PackageRecipe& recipe, uint32_t magic = kPackageMagic);
std::string packageFile(const vpk::PackageRecipe& recipe, uint32_t magic = kPackageMagic);
std::string bundleFile(const vpk::PackageRecipe& bundle,
                       const std::optional<std::vector<DependencyRecord>>& memberList,
                       const std::vector<vpk::PackageRecipe>& members);
// Signs every signature part of a container built by hand.
void resignForTests(vpk::Container& container);
// The same package with a zero-filled signature part.
std::string unsignedPackageFile(const vpk::PackageRecipe& recipe);
// The signature of the package on a payload whose first file says more.
std::string tamperedPackageFile(const vpk::PackageRecipe& recipe);

// An unsigned package "many" 7.1 of count empty file entries, named by
// 4-byte counters when distinct, else all "a"; made as a stream, so that
// millions of entries take seconds and little memory.
std::string emptyEntriesFile(uint64_t count, bool distinct);
// The same of count entries with names of nameSize bytes.
std::string longNamesFile(uint64_t count, size_t nameSize);

// The digest file the installer keeps beside a stored image of these bytes.
std::string imageDigestFile(const std::string& image);
// Writes image as the stored image of the database entry name, with the
// digest the installer keeps beside it.
void writeStoredImage(const FakeRoot& root, const std::string& name, const std::string& image);
