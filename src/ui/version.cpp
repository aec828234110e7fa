/*
 * Formats packed version numbers and package references as text for messages; all of it goes
 * through versionText and its one static buffer.
 */
#include "ui/version.h"

#include <cstdio>

#include "db/package.h"

namespace {

const char* releaseSuffix(unsigned type) {
  switch (type) {
    case 'a': return "alpha";
    case 'b': return "beta";
    case 'c': return "rc";
    default: return "";
  }
}

}  // namespace

// Bits 31–24 hold the major number, 23–16 the minor, 15–8 a release letter and 7–0 the build. With
// type 'f', 0x02066603 gives "2.6.3", and build 0 gives "2.6". Type 'b' with build 1 gives
// "2.6beta1". The next call overwrites the buffer.
const char* versionText(uint32_t version) {
  static char buffer[80];
  unsigned major = version >> 24;
  unsigned minor = (version >> 16) & 0xFF;
  unsigned type = (version >> 8) & 0xFF;
  unsigned build = version & 0xFF;
  if (type == 'f') {
    if (build != 0)
      std::snprintf(buffer, sizeof buffer, "%u.%u.%u", major, minor, build);
    else
      std::snprintf(buffer, sizeof buffer, "%u.%u", major, minor);
  } else if (build != 0) {
    std::snprintf(buffer, sizeof buffer, "%u.%u%s%u", major, minor, releaseSuffix(type), build);
  } else {
    std::snprintf(buffer, sizeof buffer, "%u.%u%s", major, minor, releaseSuffix(type));
  }
  return buffer;
}

std::string packageText(const PackageInfo& package) {
  return package.name + "-" + versionText(package.version);
}

std::string refText(const DependencyRecord& ref) {
  if (ref.minVersion == 0) return ref.name;
  return ref.name + "-" + versionText(ref.minVersion);
}

std::string packageLabel(const Package& package) {
  if (!package.bundle.name.empty()) return refText(package.bundle);
  return packageText(package);
}
