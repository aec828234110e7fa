/*
 * Builds, once, position lists over the set's records, keyed by string views into those records.
 * The lists are: first position by name, providers by own or provided name, bundle members,
 * conflict keys, lookup keys, and dependents as the reverse of depends. Queries return these lists
 * by reference, or the shared empty list for an unknown key.
 */
#include "resolve/set_index.h"

#include <algorithm>

#include "resolve/plan.h"
#include "resolve/relation_keys.h"

namespace {

// Appends position under every key once (keys are unique per record, and
// records are added in set order, so each list stays sorted).
void addUnder(std::unordered_map<std::string_view, std::vector<uint32_t>>& map, KeyList& keys,
              uint32_t position) {
  uniqueKeys(keys);
  for (std::string_view key : keys) map[key].push_back(position);
  keys.clear();
}

}  // namespace

// Positions index packages_ in set order, and records are visited from 0 up, so every list built
// here is ascending.
SetIndex::SetIndex(const PackageSet& set) {
  packages_.reserve(set.packages.size());
  for (const auto& p : set.packages) packages_.push_back(p.get());

  KeyList keys;
  for (uint32_t i = 0; i < packages_.size(); ++i) {
    const Package& p = *packages_[i];
    // try_emplace keeps the first position seen, so a later record of the same name never replaces
    // it.
    firstByName_.try_emplace(p.name, i);
    keys.push_back(p.name);
    for (const DependencyRecord& e : p.provides) keys.push_back(e.name);
    addUnder(providersByName_, keys, i);
    // One push per record, so no uniqueKeys is needed; placeholders and records without a bundle
    // name are left out.
    if (!p.bundle.name.empty() && !isPlaceholder(p)) membersByBundle_[p.bundle.name].push_back(i);
    collectConflictKeys(p, keys);
    addUnder(byConflictKey_, keys, i);
    collectLookupKeys(p, keys);
    addUnder(byLookupKey_, keys, i);
  }

  dependents_.resize(packages_.size());
  for (uint32_t i = 0; i < packages_.size(); ++i) {
    for (const DependencyRecord& d : packages_[i]->depends)
      for (uint32_t provider : lookup(providersByName_, d.name)) {
        std::vector<uint32_t>& list = dependents_[provider];
        // Since i only grows, a repeat of i can only be the last entry: record 5 depending on a
        // and b, both provided by record 2, enters dependents_[2] once.
        if (list.empty() || list.back() != i) list.push_back(i);
      }
  }
}

const std::vector<uint32_t>& SetIndex::lookup(const PositionMap& map, std::string_view key) const {
  auto it = map.find(key);
  return it == map.end() ? empty_ : it->second;
}

Package* SetIndex::find(const std::string& name) const {
  auto it = firstByName_.find(name);
  return it == firstByName_.end() ? nullptr : packages_[it->second];
}

std::vector<Package*> SetIndex::providers(const DependencyRecord& d, bool includeDisabled) const {
  std::vector<Package*> result;
  for (uint32_t position : lookup(providersByName_, d.name)) {
    Package* p = packages_[position];
    if (isPlaceholder(*p) || (!includeDisabled && p->disabled)) continue;
    if (versionMatch(*p, d) || providesMatch(*p, d)) result.push_back(p);
  }
  return result;
}

const std::vector<uint32_t>& SetIndex::members(const std::string& bundle) const {
  return lookup(membersByBundle_, bundle);
}

std::vector<uint32_t> SetIndex::conflictPartners(uint32_t position) const {
  // conflictsWith(x, y) needs one of x's conflict keys among y's lookup keys.
  std::vector<uint32_t> partners;
  const Package& x = *packages_[position];
  KeyList keys;
  collectConflictKeys(x, keys);
  uniqueKeys(keys);
  for (std::string_view key : keys) {
    const std::vector<uint32_t>& found = lookup(byLookupKey_, key);
    partners.insert(partners.end(), found.begin(), found.end());
  }
  keys.clear();
  collectLookupKeys(x, keys);
  uniqueKeys(keys);
  for (std::string_view key : keys) {
    const std::vector<uint32_t>& found = lookup(byConflictKey_, key);
    partners.insert(partners.end(), found.begin(), found.end());
  }
  // Both directions can find the same position, and the record can find itself: hits 4, 2, 4, 7
  // for position 7 become 2, 4.
  std::sort(partners.begin(), partners.end());
  partners.erase(std::unique(partners.begin(), partners.end()), partners.end());
  partners.erase(std::remove(partners.begin(), partners.end(), position), partners.end());
  return partners;
}

const std::vector<uint32_t>& SetIndex::dependents(uint32_t position) const {
  return dependents_[position];
}
