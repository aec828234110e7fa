// Install-plan checks: the relations between package records (version and
// provides match, conflict, version order), the searches over the installed
// set, and checkInstall, which decides what stands against a candidate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/package.h"
#include "resolve/install_flags.h"

struct Console;

// True when the router is in flagged state. Read once from the platform's
// mode record during static initialisation; tests may switch it.
extern bool flaggedState;

// Names "system" and "corvidax..." are held against the base-system minimum.
bool isBaseSystemName(const std::string& name);

// p satisfies d by its own name and version.
bool versionMatch(const PackageInfo& p, const DependencyRecord& d);
// p satisfies d through the first of its provides entries of d's name whose
// range overlaps d's.
bool providesMatch(const PackageInfo& p, const DependencyRecord& d);
// a conflicts with b (directed: a's own conflicts list is consulted, b's not).
bool conflictsWith(const PackageInfo& a, const PackageInfo& b);
// +1 when a is newer than b, -1 when older, 0 when equal or unrelated. A
// bundle compares through its member of the other's name, in either position.
int compareVersions(const PackageInfo& a, const PackageInfo& b);

// The installed packages that satisfy d, in set order; placeholders never do,
// disabled packages only with includeDisabled.
std::vector<Package*> findProviders(const PackageSet& set, const DependencyRecord& d,
                                    bool includeDisabled);
// The first enabled installed package that conflicts with the candidate.
Package* findConflicting(const PackageSet& set, const PackageInfo& candidate);

// The plan findings (InstallFlag bits) of installing candidate over the set.
// Prints at most one message: the first finding that is not among flags (the
// flagged-state warning whatever the flags).
[[nodiscard]] uint32_t checkInstall(Console& console, const PackageSet& set,
                                    const PackageInfo& candidate, uint32_t flags);
