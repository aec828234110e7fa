/*
 * Builds the paths of packages, schedules and staging places from the fixed roots, and checks
 * payload entry names against the installer's own state by comparing path components.
 */
#include "model/layout.h"

#include <algorithm>
#include <iterator>

namespace layout {

namespace {

bool keptInScheduleName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The next component of path from at on, passing over empty and "." ones;
// empty at the end.
std::string_view nextComponent(std::string_view path, size_t& at) {
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(at, end - at);
    // Passes the slash even at the end, so at becomes path.size() + 1 and the loop stops;
    // "./bin//x" yields "bin", then "x", then empty.
    at = end + 1;
    if (!component.empty() && component != ".") return component;
  }
  return {};
}

constexpr std::string_view kFlashView = kFlash;
// Every state path begins with "/flash/", so cutting kFlashView.size() (6) characters never
// overruns and leaves "/var/pdb/" for "/flash/var/pdb/", whose components are "var" and "pdb".
static_assert(std::all_of(std::begin(kStatePaths), std::end(kStatePaths),
                          [](const StatePath& state) {
                            return std::string_view(state.path).starts_with(kFlashPrefix);
                          }),
              "the state a payload could reach lies below flash");

}  // namespace

const StatePath* statePathOf(std::string_view name) {
  for (const StatePath& state : kStatePaths) {
    const std::string_view fixed = std::string_view(state.path).substr(kFlashView.size());
    size_t inFixed = 0, inName = 0;
    for (;;) {
      const std::string_view wanted = nextComponent(fixed, inFixed);
      // Every component of the state path matched; the name may go on below it.
      if (wanted.empty()) return &state;
      // A name that runs out first gives an empty component, which never equals a non-empty wanted
      // one.
      if (nextComponent(name, inName) != wanted) break;
    }
  }
  return nullptr;
}

std::string databaseDirectory(const std::string& name) { return kDatabaseRoot + name + "/"; }

std::string schedulePath(const std::string& name) {
  std::string kept;
  // "my pkg_1" keeps only "mypkg1", giving "/ram/pdb/mypkg1/schedule".
  std::copy_if(name.begin(), name.end(), std::back_inserter(kept), keptInScheduleName);
  return kScheduleRoot + kept + "/schedule";
}

std::string disabledRoot(const std::string& name) { return kDisabledRoot + name; }

std::string placeOf(const std::string& path) {
  for (const char* place : kStagingPlaces) {
    const size_t size = std::char_traits<char>::length(place);
    // A "/" must follow the place, so "/flashx/a" lies in no "/flash" and the place path alone
    // lies in none; "/flash/boot" is listed before "/flash" and wins for boot paths.
    if (path.size() > size && path.compare(0, size, place) == 0 && path[size] == '/') return place;
  }
  return {};
}

std::string stagingFolder(const std::string& place) { return place + kStagingFolder; }

std::string downloadPartName(const std::string& sha256Hex) { return "." + sha256Hex + ".part"; }

}  // namespace layout
