// Package records (PackageInfo, Package, PackageFile), their dependency
// entries, and the process-wide set of installed packages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/packed_map.h"
#include "platform/fd.h"

struct DependencyRecord {
  std::string name;
  uint32_t minVersion = 0;  // inclusive; 0 accepts every version
  uint32_t maxVersion = 0;  // inclusive; 0 means no upper bound
  int32_t priority = 0;     // meaningful in provides entries only
};

enum class ScheduledAction : int32_t { None = 0, Uninstall = 1, Enable = 2, Disable = 3 };

class PackageInfo {
 public:
  explicit PackageInfo(std::string packageName = {}) : name(std::move(packageName)) {}
  virtual ~PackageInfo() = default;
  PackageInfo(const PackageInfo&) = default;
  PackageInfo& operator=(const PackageInfo&) = default;

  std::string name;
  uint32_t version = 0;
  uint32_t buildTime = 0;
  uint32_t flags = 0;  // bit 0: boot-image package; bit 1: no metadata files
  std::string auxText24;
  std::string architecture;
  std::string auxText2;
  std::string note;
  bool imageOnly = false;
  std::vector<DependencyRecord> depends;
  std::vector<DependencyRecord> provides;
  std::vector<DependencyRecord> conflicts;
  bool isBundle = false;
  // Member records of a bundle read from a package file. They live until the
  // process ends; copies of the bundle record share them.
  std::vector<std::shared_ptr<PackageInfo>> members;
  // Read from a package file or an index: the members a bundle lists (they
  // go in disabled unless the user chose their state), and whether the file
  // has the unrecorded magic (its package is installed but never recorded).
  std::vector<DependencyRecord> memberList;
  bool unrecorded = false;

  static constexpr uint32_t kBootImageFlag = 1;
  static constexpr uint32_t kNoMetadataFlag = 2;
};

// The header fields that decisions look at are equal: name, version, build
// time, flags, architecture, image-only, bundle, and the depends, provides
// and conflicts entries.
bool sameHeader(const PackageInfo& a, const PackageInfo& b);

// A placeholder record (version and build time both all ones) satisfies no
// dependency and supersedes nothing.
bool isPlaceholder(const PackageInfo& package);

class Package : public PackageInfo {
 public:
  explicit Package(std::string packageName = {}) : PackageInfo(std::move(packageName)) {}
  Package(const Package&) = default;
  Package& operator=(const Package&) = default;

  PathSet files;                // owned paths, each beginning with "/"
  DependencyRecord bundle;      // empty name: not a bundle member
  bool disabled = false;
  bool userSet = false;
  ScheduledAction action = ScheduledAction::None;
};

class PackageFile : public PackageInfo {
 public:
  PackageFile() = default;
  std::string path;
  uint32_t length = 0;
  // The file, opened once when it was found: every later read of it goes
  // through this descriptor, never through the path again.
  Fd file;
  // Its permission bits as that descriptor gave them when it was found,
  // without set-id or sticky bit: the mode its stored image is kept with.
  uint32_t mode = 0644;
};

// The installed packages, in load order.
class PackageSet {
 public:
  int findIndex(const std::string& name) const;
  Package* find(const std::string& name) const;
  void append(std::unique_ptr<Package> package) { packages.push_back(std::move(package)); }
  void eraseAt(size_t index) { packages.erase(packages.begin() + static_cast<std::ptrdiff_t>(index)); }
  // Index of this very record (by identity), or -1.
  int indexOf(const Package* package) const;

  std::string architecture;
  std::vector<std::unique_ptr<Package>> packages;
};

// A package name becomes a directory name in the package database and a word
// of the database's text files: it is not empty, holds no "/", blank or
// control character, does not start with "." (the load passes such entries
// over) and is not "image" (the name of the stream install's copy there).
bool validPackageName(const std::string& name);
// A dependency, provides or conflicts name is one word of a text line: not
// empty, no blank and no control character.
bool validRecordName(const std::string& name);

// name equal, version >= minVersion, and maxVersion 0 or version <= maxVersion
bool versionInRange(const PackageInfo& package, const DependencyRecord& d);
// some provides entry of the package with d's name whose range overlaps d's
bool providesInRange(const PackageInfo& package, const DependencyRecord& d);
