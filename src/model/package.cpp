/*
 * Looks up installed packages by name or identity with linear scans, checks names before they
 * become directory names or words of text lines, tests dependency ranges, and compares the header
 * fields that decisions use.
 */
#include "model/package.h"

#include <algorithm>

bool isPlaceholder(const PackageInfo& package) {
  return package.version == 0xFFFFFFFFu && package.buildTime == 0xFFFFFFFFu;
}

// The first record with that name wins; -1 when none has it.
int PackageSet::findIndex(const std::string& name) const {
  for (size_t i = 0; i < packages.size(); ++i)
    if (packages[i]->name == name) return static_cast<int>(i);
  return -1;
}

Package* PackageSet::find(const std::string& name) const {
  int index = findIndex(name);
  return index < 0 ? nullptr : packages[static_cast<size_t>(index)].get();
}

// Compares pointers, so a record of the same name held elsewhere is not found.
int PackageSet::indexOf(const Package* package) const {
  for (size_t i = 0; i < packages.size(); ++i)
    if (packages[i].get() == package) return static_cast<int>(i);
  return -1;
}

bool validRecordName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Read unsigned, so bytes of 0x80 and up pass instead of counting as negative and below the
    // blank.
    auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F) return false;
  }
  return true;
}

bool validPackageName(const std::string& name) {
  return validRecordName(name) && name[0] != '.' && name != "image" &&
         name.find('/') == std::string::npos;
}

bool versionInRange(const PackageInfo& package, const DependencyRecord& d) {
  // With minVersion 5 and maxVersion 0, version 7 matches; with maxVersion 6 it does not.
  return package.name == d.name && package.version >= d.minVersion &&
         (d.maxVersion == 0 || package.version <= d.maxVersion);
}

bool providesInRange(const PackageInfo& package, const DependencyRecord& d) {
  for (const DependencyRecord& p : package.provides) {
    if (p.name != d.name) continue;
    // Zero is an open end on either side: a provides range 1 to 4 overlaps a need of 3 with no
    // maximum, while a provides range starting at 3 misses a need of 1 to 2.
    bool lowOk = p.minVersion == 0 || d.maxVersion == 0 || p.minVersion <= d.maxVersion;
    bool highOk = p.maxVersion == 0 || p.maxVersion >= d.minVersion;
    if (lowOk && highOk) return true;
  }
  return false;
}

namespace {

bool sameRecords(const std::vector<DependencyRecord>& a, const std::vector<DependencyRecord>& b) {
  // Lengths and order both count: the same entries in another order are unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const DependencyRecord& x, const DependencyRecord& y) {
    return x.name == y.name && x.minVersion == y.minVersion && x.maxVersion == y.maxVersion &&
           x.priority == y.priority;
  });
}

}  // namespace

bool sameHeader(const PackageInfo& a, const PackageInfo& b) {
  // The texts auxText24, auxText2 and note, the bundle's members and member list, and the
  // unrecorded mark are not compared.
  return a.name == b.name && a.version == b.version && a.buildTime == b.buildTime && a.flags == b.flags &&
         a.architecture == b.architecture && a.imageOnly == b.imageOnly && a.isBundle == b.isBundle &&
         sameRecords(a.depends, b.depends) && sameRecords(a.provides, b.provides) &&
         sameRecords(a.conflicts, b.conflicts);
}
