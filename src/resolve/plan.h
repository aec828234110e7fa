// Install-plan checks: the relations between package records (version and
// provides match, conflict, version order), the searches over the installed
// set, and checkInstall, which decides what stands against a candidate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/finding.h"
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

// The plan findings (InstallFlag bits) of installing candidate over the set;
// found, when given, gets each as a finding in the order the checks make
// them: every missing dependency, and the downgrade skipped only when flags
// allow downgrades.
[[nodiscard]] uint32_t checkInstall(const PackageSet& set, const PackageInfo& candidate,
                                    uint32_t flags, std::vector<Finding>* found);
// The finding the checks say of found under flags: the first that flags do
// not tolerate (the flagged-state one whatever the flags); null when none.
const Finding* spokenFinding(const std::vector<Finding>& found, uint32_t flags);
// checkInstall, showing the finding it says.
[[nodiscard]] uint32_t checkInstall(Console& console, const PackageSet& set,
                                    const PackageInfo& candidate, uint32_t flags);
