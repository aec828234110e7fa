// Lookups over the installed set that the state-change walks make many
// times: records by name, providers by name, members by bundle, conflict
// partners and dependents. Built once over the set as it stands; valid while
// no record is added to or erased from the set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/package.h"

class SetIndex {
 public:
  explicit SetIndex(const PackageSet& set);

  size_t size() const { return packages_.size(); }
  Package& at(uint32_t position) const { return *packages_[position]; }

  // The first record of the name (PackageSet::find).
  Package* find(const std::string& name) const;
  // findProviders over the set.
  std::vector<Package*> providers(const DependencyRecord& d, bool includeDisabled) const;
  // Positions of the records whose bundle is the name, placeholders left out.
  const std::vector<uint32_t>& members(const std::string& bundle) const;
  // Positions of every record other than the one at position that may
  // conflict with it in either direction, in set order. A superset: the
  // caller applies conflictsWith.
  std::vector<uint32_t> conflictPartners(uint32_t position) const;
  // Positions of the records one of whose depends entries the record at
  // position may satisfy.
  const std::vector<uint32_t>& dependents(uint32_t position) const;

 private:
  using PositionMap = std::unordered_map<std::string_view, std::vector<uint32_t>>;
  const std::vector<uint32_t>& lookup(const PositionMap& map, std::string_view key) const;

  std::vector<Package*> packages_;
  std::unordered_map<std::string_view, uint32_t> firstByName_;
  PositionMap providersByName_;  // own name or a provides entry's name
  PositionMap membersByBundle_;
  PositionMap byConflictKey_;
  PositionMap byLookupKey_;
  std::vector<std::vector<uint32_t>> dependents_;
  std::vector<uint32_t> empty_;
};
