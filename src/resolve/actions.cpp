#include "resolve/actions.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "model/version.h"
#include "resolve/ordering.h"
#include "resolve/plan.h"
#include "resolve/set_index.h"
#include "ui/console.h"

// An enabled package can carry the action Enable only when a schedule asks to
// enable a package that is enabled already. Such a package stays enabled: it
// counts as a satisfying provider (providerState), as a member that keeps its
// bundle (step 5 below) and as staying enabled (step 6); it is not "live" in
// the conflict step, and carrying it out only rewrites its marker files.

namespace {

using Action = ScheduledAction;

constexpr uint32_t kCleanupSystemMinimum = 0x031665FFu;  // 3.22 final

bool willBeEnabled(const Package& p) {
  return p.action == Action::Enable || (!p.disabled && p.action == Action::None);
}

bool isLive(const Package& p) {
  return (!p.disabled && p.action == Action::None) || (p.disabled && p.action == Action::Enable);
}

void followBundles(const SetIndex& index) {
  for (uint32_t i = 0; i < index.size(); ++i) {
    Package& p = index.at(i);
    if (p.bundle.name.empty()) continue;
    const Package* bundle = index.find(p.bundle.name);
    if (bundle == nullptr) continue;
    switch (bundle->action) {
      case Action::Disable:
        if (p.action != Action::Uninstall) p.action = Action::Disable;
        break;
      case Action::Uninstall: p.action = Action::Uninstall; break;
      case Action::Enable:
        if (p.disabled) p.action = Action::Enable;
        break;
      case Action::None: break;
    }
  }
}

void keepNeeded(Console& console, const SetIndex& index, int verbosity) {
  for (uint32_t i = 0; i < index.size(); ++i) {
    Package& p = index.at(i);
    if (willBeEnabled(p)) keepDependencies(console, index, p, verbosity != 0);
  }
}

// Of two packages that conflict, the one staying enabled gives way to the one
// being enabled; among those staying, the one conflicted with is disabled.
void settleConflicts(Console& console, const SetIndex& index, int verbosity) {
  for (uint32_t i = 0; i < index.size(); ++i) {
    Package& x = index.at(i);
    if (!willBeEnabled(x)) continue;
    for (uint32_t j : index.conflictPartners(i)) {
      Package& y = index.at(j);
      if (!isLive(y)) continue;
      if (conflictsWith(x, y)) {
        if (y.action == Action::None) y.action = Action::Disable;
        continue;
      }
      if (x.action != Action::Enable || !conflictsWith(y, x)) continue;
      if (y.action == Action::None) {
        y.action = Action::Disable;
      } else if (y.action == Action::Enable) {
        if (verbosity != 0)
          warning(console, "can not enable %s: %s conflicts with it", x.name.c_str(), packageText(y).c_str());
        x.action = Action::None;
        break;
      }
    }
  }
}

// One look at x's dependencies; true when x's action changed.
bool judgeDependencies(const SetIndex& index, Package& x) {
  for (const DependencyRecord& d : x.depends) {
    ProviderState state = providerState(index.providers(d, true));
    if (state == ProviderState::Missing) {
      if (x.action == Action::Uninstall) continue;
      x.action = Action::Uninstall;
      return true;
    }
    if (state == ProviderState::Rescuable) {
      bool settled = x.action == Action::Uninstall || x.action == Action::Disable ||
                     (x.disabled && x.action == Action::None);
      if (settled) continue;
      x.action = Action::Disable;
      return true;
    }
  }
  return false;
}

// Dependents of what goes, to a fixed point. Actions only ever move from
// none or enable to disable to uninstall, and a provider only ever counts
// for less as they do, so the fixed point does not depend on the order of the
// walk: a package is looked at again only when it or one of its providers
// changed, instead of restarting from the first package after each change.
void dropDependents(const SetIndex& index) {
  std::deque<uint32_t> queue;
  std::vector<bool> queued(index.size(), true);
  for (uint32_t i = 0; i < index.size(); ++i) queue.push_back(i);
  while (!queue.empty()) {
    uint32_t i = queue.front();
    queue.pop_front();
    queued[i] = false;
    if (!judgeDependencies(index, index.at(i))) continue;
    auto enqueue = [&](uint32_t k) {
      if (!queued[k]) {
        queued[k] = true;
        queue.push_back(k);
      }
    };
    enqueue(i);
    for (uint32_t k : index.dependents(i)) enqueue(k);
  }
}

void dropEmptyBundles(const SetIndex& index) {
  for (uint32_t i = 0; i < index.size(); ++i) {
    Package& x = index.at(i);
    if (!x.isBundle || x.action == Action::Uninstall) continue;
    bool staying = false;
    bool remaining = false;
    for (uint32_t j : index.members(x.name)) {
      const Package& y = index.at(j);
      if (y.action == Action::Uninstall) continue;
      // An enabled member scheduled for enabling stays enabled (see top).
      if (willBeEnabled(y)) {
        staying = true;
        break;
      }
      remaining = true;
    }
    if (staying) continue;
    if (!remaining || !x.disabled)
      x.action = Action::Uninstall;
    else if (x.action == Action::Enable)
      x.action = Action::None;
  }
}

}  // namespace

bool settleScheduledActions(Console& console, PackageSet& set, int verbosity) {
  {
    SetIndex index(set);
    followBundles(index);
    keepNeeded(console, index, verbosity);
    settleConflicts(console, index, verbosity);
    dropDependents(index);
    dropEmptyBundles(index);
  }
  bool anyEnabled = std::any_of(set.packages.begin(), set.packages.end(),
                                [](const auto& p) { return willBeEnabled(*p); });
  if (set.packages.empty() || anyEnabled) return true;
  for (const auto& p : set.packages) p->action = Action::None;
  if (verbosity != 0) error(console, "can not uninstall or disable all packages");
  return false;
}

bool planScheduledActions(Console& console, PackageSet& set, int verbosity, ActionPlan& plan) {
  plan = {};
  if (!settleScheduledActions(console, set, verbosity)) return false;
  for (auto it = set.packages.rbegin(); it != set.packages.rend(); ++it)
    if ((*it)->action == Action::Uninstall || (*it)->action == Action::Disable)
      plan.going.push_back(it->get());
  for (const auto& p : set.packages)
    if (p->action == Action::Enable) plan.enabling.push_back(p.get());
  selectAndOrder(console, plan.enabling, kNoMinimum, false);
  return true;
}

void markOutdatedForCleanup(PackageSet& set) {
  for (const auto& p : set.packages) {
    if (p->name == "kite" || p->name == "disk-drivers" || p->name == "system" || p->isBundle) continue;
    bool madeForSystem = std::any_of(p->depends.begin(), p->depends.end(), [](const DependencyRecord& d) {
      return d.name == "system" && d.minVersion > kCleanupSystemMinimum;
    });
    if (!madeForSystem) p->action = Action::Uninstall;
  }
}
