// Small in-memory package sets for the resolution tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/package.h"
#include "model/version.h"
#include "resolve/plan.h"
#include "ui/console.h"

inline DependencyRecord dep(const std::string& name, uint32_t minVersion = 0, uint32_t maxVersion = 0,
                            int32_t priority = 0) {
  return {name, minVersion, maxVersion, priority};
}

// Version n.0 (text "n.0") for short fixtures.
constexpr uint32_t v(unsigned major) { return makeVersion(major, 0, 'f', 0); }

// Appends an enabled package of version 1.0 and returns it for further setup.
inline Package& add(PackageSet& set, const std::string& name, uint32_t version = v(1)) {
  auto package = std::make_unique<Package>(name);
  package->version = version;
  package->buildTime = 1000;
  Package& result = *package;
  set.append(std::move(package));
  return result;
}

inline std::shared_ptr<PackageInfo> member(const std::string& name, uint32_t version = v(1)) {
  auto record = std::make_shared<PackageInfo>(name);
  record->version = version;
  record->buildTime = 1000;
  return record;
}

// Switches the flagged state for the length of a scope.
class FlaggedScope {
 public:
  explicit FlaggedScope(bool on) : saved_(flaggedState) { flaggedState = on; }
  ~FlaggedScope() { flaggedState = saved_; }
  FlaggedScope(const FlaggedScope&) = delete;
  FlaggedScope& operator=(const FlaggedScope&) = delete;

 private:
  bool saved_;
};

// A set together with the console its checks print to, so that a case holds
// one object: it is passed as either.
struct ConsoleSet : PackageSet, Console {};

// Messages print to the console as in a run; the console keeps the lines.
inline std::vector<std::string> takeMessages(Console& console) {
  std::vector<std::string> lines;
  lines.swap(console.messageLog);
  return lines;
}
