// Dependency ordering: which of several candidate records survive and in
// which order they are acted on, and keeping the dependencies of a package
// that stays enabled alive while others are disabled or uninstalled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/package.h"

struct Console;
class SetIndex;

constexpr uint32_t kNoMinimum = 0xFFFFFFFFu;

enum class ProviderState { Satisfied = 0, Missing = 1, Rescuable = 3 };

// a's name is the name, or one of a's members has it.
bool isRelated(const PackageInfo& a, const std::string& name);
// a needs b (directly, through b's members, or through a's members).
bool dependsOn(const PackageInfo& a, const PackageInfo& b);

// The positions in list of the candidates that survive selection, in the
// order they are to be acted on. A minimum other than kNoMinimum drops
// candidates below it and prefers the older of two related candidates.
std::vector<size_t> selectAndOrderPositions(Console& console,
                                            const std::vector<const PackageInfo*>& list,
                                            uint32_t minimum, bool verbose);

// Drops the candidates that another related candidate supersedes (newest
// wins; oldest with a minimum) and orders the rest so that each one comes
// after the already placed candidates it depends on or that conflict with it.
// The records themselves are neither changed nor freed.
template <class Record>
void selectAndOrder(Console& console, std::vector<Record*>& list, uint32_t minimum, bool verbose) {
  std::vector<const PackageInfo*> view(list.begin(), list.end());
  std::vector<Record*> result;
  for (size_t position : selectAndOrderPositions(console, view, minimum, verbose))
    result.push_back(list[position]);
  list.swap(result);
}

// Satisfied when a provider stays or becomes enabled, Rescuable when one
// could be kept or enabled, else Missing.
ProviderState providerState(const std::vector<Package*>& providers);

// Walks from p, which stays enabled, to everything it needs: a pending
// uninstall or disable of a needed package is cancelled (with a warning when
// verbose) and a disabled needed package is scheduled for enabling.
void keepDependencies(Console& console, PackageSet& set, Package& p, bool verbose);
// Keeps provider q, needed by p, and then q's own dependencies.
void keepProvider(Console& console, PackageSet& set, Package& q, const Package& p, bool verbose);

// The same over an index of the set that is kept for many calls.
void keepDependencies(Console& console, const SetIndex& index, Package& p, bool verbose);
