// The names through which two records can relate. Every relation of the plan
// checks (dependsOn, conflictsWith) needs a name that one record looks for and
// the other answers to; indexing records by these names narrows a search over
// many records to the few that can possibly match.
#pragma once

#include <string_view>
#include <vector>

class PackageInfo;

using KeyList = std::vector<std::string_view>;

// Names a record answers to as a dependency: its own, its provides entries',
// and those of its members (dependsOn(a, b) needs one of needKeys(a) among
// identKeys(b)).
void collectIdentKeys(const PackageInfo& record, KeyList& keys);
// Names of its depends entries and of its members' depends entries.
void collectNeedKeys(const PackageInfo& record, KeyList& keys);
// conflictsWith(a, b) needs one of conflictKeys(a) among lookupKeys(b):
// a's name, provides and conflicts names, and those of its members;
void collectConflictKeys(const PackageInfo& record, KeyList& keys);
// b's name, provides names and member names.
void collectLookupKeys(const PackageInfo& record, KeyList& keys);

// Sorts and removes repeated keys.
void uniqueKeys(KeyList& keys);
