/*
 * Builds and recognizes the names of the installer's temporary files, looking only at the part
 * after the last slash. Staged-file names are matched by their shape alone. The copy name is
 * computed from a hash of the whole target path, so one target always gets the same copy path
 * beside it.
 */
#include "stage/staging_names.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/files.h"

namespace {

constexpr char kCopyPrefix[] = ".tmp-";
constexpr size_t kCopyPrefixSize = sizeof kCopyPrefix - 1;
constexpr size_t kCopyHashDigits = 16;

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool isStagingName(const std::string& path) {
  std::string base = baseName(path);
  // Exactly nine bytes: "tmp" and then six ASCII letters or digits, as in "tmpA1b2C3".
  if (base.size() != 9 || base.compare(0, 3, "tmp") != 0) return false;
  return std::all_of(base.begin() + 3, base.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::string copyTempPath(const std::string& target) {
  // FNV-1a over the whole target path.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : target) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string name = kCopyPrefix;
  // Sixteen lowercase hex digits, with the most significant nibble first.
  for (size_t i = 0; i < kCopyHashDigits; ++i) name += kHex[(hash >> (60 - 4 * i)) & 0xF];
  std::string dir = parentDir(target);
  // A target whose parent is "/" gets "/.tmp-…" and not "//.tmp-…".
  return (dir == "/" ? "" : dir) + "/" + name;
}

bool isCopyTempName(const std::string& path) {
  std::string base = baseName(path);
  if (base.size() != kCopyPrefixSize + kCopyHashDigits || base.compare(0, kCopyPrefixSize, kCopyPrefix) != 0)
    return false;
  return std::all_of(base.begin() + kCopyPrefixSize, base.end(), [](unsigned char c) {
    // Uppercase hex is refused, because copyTempPath never writes it.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}
