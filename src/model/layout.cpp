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

std::string downloadPartName(const std::string& sha256Hex) { return "." + sha256Hex + ".part"; }

}  // namespace layout
