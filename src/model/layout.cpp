#include "model/layout.h"

#include <algorithm>
#include <iterator>

namespace layout {

namespace {

bool keptInScheduleName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string databaseDirectory(const std::string& name) { return kDatabaseRoot + name + "/"; }

std::string schedulePath(const std::string& name) {
  std::string kept;
  std::copy_if(name.begin(), name.end(), std::back_inserter(kept), keptInScheduleName);
  return kScheduleRoot + kept + "/schedule";
}

std::string disabledRoot(const std::string& name) { return kDisabledRoot + name; }

std::string placeOf(const std::string& path) {
  for (const char* place : kStagingPlaces) {
    const size_t size = std::char_traits<char>::length(place);
    if (path.size() > size && path.compare(0, size, place) == 0 && path[size] == '/') return place;
  }
  return {};
}

std::string stagingFolder(const std::string& place) { return place + kStagingFolder; }

std::string downloadPartName(const std::string& sha256Hex) { return "." + sha256Hex + ".part"; }

}  // namespace layout
