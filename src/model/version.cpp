/*
 * Converts version codes to and from text and builds the package names used in messages.
 * parseVersionText reads major and minor, then either a dotted build or a release word with an
 * optional build, and packs them with makeVersion. versionText unpacks the four bytes and prints
 * the shortest form. The label functions append versionText's shared buffer to a new string at
 * once, so they keep no pointer to it.
 */
#include "model/version.h"

#include <cstdio>

#include "model/package.h"

namespace {

const char* releaseSuffix(unsigned type) {
  switch (type) {
    case 'a': return "alpha";
    case 'b': return "beta";
    case 'c': return "rc";
    default: return "";
  }
}

// Reads a decimal number of 0 to 255 at the front of text and drops it from
// text.
bool takeNumber(std::string_view& text, unsigned& value) {
  size_t digits = 0;
  value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[digits] - '0');
    // Checked after each digit, so a long run of digits fails before unsigned overflow: "256"
    // fails at its third digit.
    if (value > 0xFF) return false;
    ++digits;
  }
  text.remove_prefix(digits);
  return digits > 0;
}

bool takeWord(std::string_view& text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  text.remove_prefix(word.size());
  return true;
}

}  // namespace

bool parseVersionText(std::string_view text, uint32_t& version) {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned build = 0;
  if (!takeNumber(text, major) || !takeWord(text, ".") || !takeNumber(text, minor)) return false;
  // 'f' marks a final release; "6.45" keeps build 0.
  char type = 'f';
  if (takeWord(text, ".")) {
    if (!takeNumber(text, build)) return false;
  } else if (!text.empty()) {
    if (takeWord(text, "alpha"))
      type = 'a';
    else if (takeWord(text, "beta"))
      type = 'b';
    else if (takeWord(text, "rc"))
      type = 'c';
    else
      return false;
    // A release word with nothing after it keeps build 0, as in "7.0rc".
    if (!text.empty() && !takeNumber(text, build)) return false;
  }
  // Trailing text such as "6.45.9x" is rejected before version is written.
  if (!text.empty()) return false;
  version = makeVersion(major, minor, type, build);
  return true;
}

const char* versionText(uint32_t version) {
  static char buffer[80];
  unsigned major = version >> 24;
  unsigned minor = (version >> 16) & 0xFF;
  unsigned type = (version >> 8) & 0xFF;
  unsigned build = version & 0xFF;
  // A zero build is left out, so "6.45" parses back to the same code.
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
