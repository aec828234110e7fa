// Dependency ordering: which of several candidate records survive and in
// which order they are acted on, and keeping the dependencies of a package
// that stays enabled alive while others are disabled or uninstalled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/finding.h"
#include "model/package.h"

struct Console;
class SetIndex;

constexpr uint32_t kNoMinimum = 0xFFFFFFFFu;

enum class ProviderState { Satisfied = 0, Missing = 1, Rescuable = 3 };

// a's name is the name, or one of a's members has it.
bool isRelated(const PackageInfo& a, const std::string& name);
// a needs b (directly, through b's members, or through a's members).
bool dependsOn(const PackageInfo& a, const PackageInfo& b);

// A candidate that selection drops: its position, the position of the
// candidate that supersedes it (the list's size when none does), and why.
struct LeftOut {
  size_t position = 0;
  size_t by = 0;
  Finding finding;
};

// The positions in list of the candidates that survive selection, in the
// order they are to be acted on; leftOut, when given, gets those dropped, in
// list order. A minimum other than kNoMinimum drops candidates below it and
// prefers the older of two related candidates.
std::vector<size_t> selectAndOrderPositions(const std::vector<const PackageInfo*>& list,
                                            uint32_t minimum, std::vector<LeftOut>* leftOut);

// Whether selection says why it drops a candidate: a version below the
// limit always; being superseded only when verbose (never for the same
// version in another file).
bool leftOutSaid(FindingKind kind, bool verbose);
// Shows the findings of the dropped candidates that are said.
void sayLeftOut(Console& console, const std::vector<LeftOut>& leftOut, bool verbose);

// Drops the candidates that another related candidate supersedes (newest
// wins; oldest with a minimum) and orders the rest so that each one comes
// after the already placed candidates it depends on or that conflict with it.
// The records themselves are neither changed nor freed.
template <class Record>
void selectAndOrder(Console& console, std::vector<Record*>& list, uint32_t minimum, bool verbose) {
  std::vector<const PackageInfo*> view(list.begin(), list.end());
  std::vector<Record*> result;
  std::vector<LeftOut> leftOut;
  for (size_t position : selectAndOrderPositions(view, minimum, &leftOut)) result.push_back(list[position]);
  sayLeftOut(console, leftOut, verbose);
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
