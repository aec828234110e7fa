#include "resolve/ordering.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "model/version.h"
#include "resolve/ordered_list.h"
#include "resolve/plan.h"
#include "resolve/relation_keys.h"
#include "resolve/set_index.h"
#include "ui/console.h"
#include "ui/findings.h"

namespace {

using PositionMap = std::unordered_map<std::string_view, std::vector<size_t>>;

const std::vector<size_t>* lookup(const PositionMap& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

void appendFound(const PositionMap& map, std::string_view key, std::vector<size_t>& out) {
  if (const std::vector<size_t>* found = lookup(map, key)) out.insert(out.end(), found->begin(), found->end());
}

void sortUnique(std::vector<size_t>& positions) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

// Selection: judges each candidate against every other related candidate of
// the whole list (and, in flagged state, against every later build). Only
// related candidates can drop one another, so they are found through an
// index of names and member names instead of trying every pair.
std::vector<size_t> selectCandidates(const std::vector<const PackageInfo*>& list, uint32_t minimum,
                                     std::vector<LeftOut>* leftOut) {
  const size_t n = list.size();
  const bool withMinimum = minimum != kNoMinimum;
  PositionMap byName, byMember;
  // latest[i]: the greatest build time among the first i + 1 candidates.
  std::vector<uint32_t> latest(n);
  for (size_t i = 0; i < n; ++i) {
    byName[list[i]->name].push_back(i);
    for (const auto& m : list[i]->members)
      if (m) byMember[m->name].push_back(i);
    latest[i] = i == 0 ? list[i]->buildTime : std::max(latest[i - 1], list[i]->buildTime);
  }

  std::vector<size_t> kept;
  std::vector<size_t> related;
  auto drop = [&](size_t i, FindingKind kind, size_t by) {
    if (leftOut != nullptr) leftOut->push_back({i, by, Finding{kind, packageText(*list[i]), {}, {}, 0}});
  };
  for (size_t i = 0; i < n; ++i) {
    const PackageInfo& x = *list[i];
    if (withMinimum && x.version < minimum) {
      drop(i, FindingKind::NotAllowed, n);
      continue;
    }
    // The first candidate with a later build: it drops x in flagged state.
    size_t newer = n;
    if (flaggedState)
      newer = static_cast<size_t>(std::upper_bound(latest.begin(), latest.end(), x.buildTime) -
                                  latest.begin());

    related.clear();
    appendFound(byName, x.name, related);
    appendFound(byMember, x.name, related);
    for (const auto& m : x.members)
      if (m) appendFound(byName, m->name, related);
    sortUnique(related);

    bool dropped = false;
    for (size_t j : related) {
      if (j >= newer) break;
      if (j == i) continue;
      // One below the limit is dropped itself: it supersedes nothing.
      if (withMinimum && list[j]->version < minimum) continue;
      int c = compareVersions(*list[j], x);
      if (withMinimum) c = -c;
      if (c < 0) continue;
      if (c == 0 && x.isBundle && !list[j]->isBundle) continue;
      if (c > 0)
        drop(i, withMinimum ? FindingKind::OlderFound : FindingKind::NewerFound, j);
      else
        drop(i, FindingKind::SameVersionFound, j);
      dropped = true;
      break;
    }
    if (!dropped && newer < n) {
      drop(i, FindingKind::FlaggedOlderFile, newer);
      dropped = true;
    }
    if (!dropped) kept.push_back(i);
  }
  return kept;
}

// Ordering: each candidate goes right after the last placed one that it
// depends on or that conflicts with it, else to the front. The placed
// candidates that can relate to it are found through the names that the
// relations compare.
std::vector<size_t> orderCandidates(const std::vector<const PackageInfo*>& list,
                                    const std::vector<size_t>& kept) {
  OrderedList result;
  std::vector<OrderedList::Iterator> placed(list.size());
  PositionMap byIdent, byConflict;
  KeyList keys;
  std::vector<size_t> candidates;
  for (size_t p : kept) {
    const PackageInfo& record = *list[p];
    candidates.clear();
    collectNeedKeys(record, keys);
    uniqueKeys(keys);
    for (std::string_view key : keys) appendFound(byIdent, key, candidates);
    keys.clear();
    collectLookupKeys(record, keys);
    uniqueKeys(keys);
    for (std::string_view key : keys) appendFound(byConflict, key, candidates);
    keys.clear();
    sortUnique(candidates);

    const OrderedList::Node* last = nullptr;
    OrderedList::Iterator lastAt;
    for (size_t q : candidates) {
      const OrderedList::Node& node = *placed[q];
      if (last != nullptr && node.label < last->label) continue;
      if (dependsOn(record, *list[q]) || conflictsWith(*list[q], record)) {
        last = &node;
        lastAt = placed[q];
      }
    }
    placed[p] = last == nullptr ? result.insertFront(p) : result.insertAfter(lastAt, p);

    collectIdentKeys(record, keys);
    uniqueKeys(keys);
    for (std::string_view key : keys) byIdent[key].push_back(p);
    keys.clear();
    collectConflictKeys(record, keys);
    uniqueKeys(keys);
    for (std::string_view key : keys) byConflict[key].push_back(p);
    keys.clear();
  }
  std::vector<size_t> order;
  order.reserve(kept.size());
  for (const OrderedList::Node& node : result.nodes()) order.push_back(node.position);
  return order;
}

}  // namespace

bool isRelated(const PackageInfo& a, const std::string& name) {
  if (a.name == name) return true;
  for (const auto& m : a.members)
    if (m && m->name == name) return true;
  return false;
}

bool dependsOn(const PackageInfo& a, const PackageInfo& b) {
  for (const DependencyRecord& d : a.depends)
    if (versionMatch(b, d) || providesMatch(b, d)) return true;
  for (const auto& m : b.members)
    if (m && dependsOn(a, *m)) return true;
  for (const auto& m : a.members)
    if (m && dependsOn(*m, b)) return true;
  return false;
}

std::vector<size_t> selectAndOrderPositions(const std::vector<const PackageInfo*>& list,
                                            uint32_t minimum, std::vector<LeftOut>* leftOut) {
  return orderCandidates(list, selectCandidates(list, minimum, leftOut));
}

void sayLeftOut(Console& console, const std::vector<LeftOut>& leftOut, bool verbose) {
  for (const LeftOut& out : leftOut)
    if (leftOutSaid(out.finding.kind, verbose)) sayFinding(console, out.finding);
}

bool leftOutSaid(FindingKind kind, bool verbose) {
  if (kind == FindingKind::NotAllowed) return true;
  return verbose && kind != FindingKind::SameVersionFound;
}

ProviderState providerState(const std::vector<Package*>& providers) {
  bool rescuable = false;
  for (const Package* p : providers) {
    // An enabled provider scheduled for enabling stays enabled, so it counts
    // like one without an action: the dependency is met.
    bool staysEnabled = !p->disabled && (p->action == ScheduledAction::None ||
                                         p->action == ScheduledAction::Enable);
    if (staysEnabled || (p->disabled && p->action == ScheduledAction::Enable))
      return ProviderState::Satisfied;
    if (p->disabled || p->action == ScheduledAction::Disable) rescuable = true;
  }
  return rescuable ? ProviderState::Rescuable : ProviderState::Missing;
}

namespace {

const char* actionVerb(ScheduledAction action) {
  return action == ScheduledAction::Uninstall ? "uninstall" : "disable";
}

// The first step of keeping provider q for p. Returns q when q's own
// dependencies must be kept in turn.
Package* keepProviderStep(Console& console, Package& q, const Package& p, bool verbose) {
  if (q.action == ScheduledAction::Uninstall || q.action == ScheduledAction::Disable) {
    if (verbose)
      warning(console, "can not %s %s: %s depends on it", actionVerb(q.action), packageText(q).c_str(),
              p.name.c_str());
    q.action = ScheduledAction::None;
    return &q;
  }
  if (q.disabled) {
    q.action = ScheduledAction::Enable;
    return &q;
  }
  return nullptr;
}

}  // namespace

void keepDependencies(Console& console, const SetIndex& index, Package& p, bool verbose) {
  // Depth first, as a recursion would go, but on an explicit stack: a long
  // dependency chain must not exhaust the call stack. step -1 is the bundle,
  // then the depends entries in order.
  struct Frame {
    Package* package;
    ptrdiff_t step;
  };
  std::vector<Frame> stack{{&p, -1}};
  std::unordered_map<const Package*, int> walking{{&p, 1}};
  // Actions changed so far, and their count when each package's latest walk
  // began.
  uint64_t changes = 0;
  std::unordered_map<const Package*, uint64_t> startedAt{{&p, 0}};
  auto keep = [&](Package& q, const Package& needer) {
    ScheduledAction before = q.action;
    Package* next = keepProviderStep(console, q, needer, verbose);
    if (q.action != before) ++changes;
    return next;
  };
  while (!stack.empty()) {
    Package& current = *stack.back().package;
    ptrdiff_t step = stack.back().step++;
    Package* next = nullptr;
    if (step == -1) {
      if (current.bundle.name.empty()) continue;
      Package* bundle = index.find(current.bundle.name);
      if (bundle == nullptr) continue;
      // A bundle already being enabled whose walk is under way is walked
      // again only when something changed since that walk began: otherwise
      // a walk that leads back to it (a record naming itself as its bundle)
      // would never end, and the new walk could change nothing anyway.
      bool settled = bundle->disabled && bundle->action == ScheduledAction::Enable;
      next = keep(*bundle, current);
      if (settled && walking[bundle] > 0 && startedAt[bundle] == changes) next = nullptr;
    } else if (static_cast<size_t>(step) < current.depends.size()) {
      std::vector<Package*> providers = index.providers(current.depends[static_cast<size_t>(step)], true);
      if (providerState(providers) == ProviderState::Satisfied) continue;
      if (providers.empty()) {
        // Later entries are not looked at once one has no provider at all.
        stack.back().step = static_cast<ptrdiff_t>(current.depends.size());
        continue;
      }
      selectAndOrder(console, providers, kNoMinimum, false);
      // Two providers that compare equal drop each other; the dependency is
      // then passed over.
      if (!providers.empty()) next = keep(*providers.back(), current);
    } else {
      --walking[&current];
      stack.pop_back();
      continue;
    }
    if (next != nullptr) {
      ++walking[next];
      startedAt[next] = changes;
      stack.push_back({next, -1});
    }
  }
}

void keepDependencies(Console& console, PackageSet& set, Package& p, bool verbose) {
  keepDependencies(console, SetIndex(set), p, verbose);
}

void keepProvider(Console& console, PackageSet& set, Package& q, const Package& p, bool verbose) {
  if (Package* next = keepProviderStep(console, q, p, verbose))
    keepDependencies(console, set, *next, verbose);
}
