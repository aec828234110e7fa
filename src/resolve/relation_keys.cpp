/*
 * Gathers the names under which records can meet in dependency and conflict checks. Each function
 * appends to the caller's list without clearing it and walks members recursively, except for
 * lookup keys. uniqueKeys turns a gathered list into a sorted set.
 */
#include "resolve/relation_keys.h"

#include <algorithm>

#include "model/package.h"

void collectIdentKeys(const PackageInfo& record, KeyList& keys) {
  keys.push_back(record.name);
  for (const DependencyRecord& e : record.provides) keys.push_back(e.name);
  for (const auto& member : record.members)
    if (member) collectIdentKeys(*member, keys);
}

void collectNeedKeys(const PackageInfo& record, KeyList& keys) {
  for (const DependencyRecord& d : record.depends) keys.push_back(d.name);
  for (const auto& member : record.members)
    if (member) collectNeedKeys(*member, keys);
}

void collectConflictKeys(const PackageInfo& record, KeyList& keys) {
  keys.push_back(record.name);
  for (const DependencyRecord& e : record.provides) keys.push_back(e.name);
  for (const DependencyRecord& c : record.conflicts) keys.push_back(c.name);
  for (const auto& member : record.members)
    if (member) collectConflictKeys(*member, keys);
}

// Only the direct members' own names are added, not their provides entries or their members.
void collectLookupKeys(const PackageInfo& record, KeyList& keys) {
  keys.push_back(record.name);
  for (const DependencyRecord& e : record.provides) keys.push_back(e.name);
  for (const auto& member : record.members)
    if (member) keys.push_back(member->name);
}

// Sorting first lets unique remove every repeat, not just neighbours. The views point into the
// records' strings, so the records must outlive the keys.
void uniqueKeys(KeyList& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}
