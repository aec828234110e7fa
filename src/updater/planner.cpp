#include "updater/planner.h"

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <set>

#include "model/version.h"
#include "resolve/install_flags.h"
#include "resolve/ordering.h"
#include "resolve/plan.h"
#include "resolve/run_decision.h"
#include "ui/findings.h"

namespace {

using Trial = std::vector<const IndexEntry*>;

// The largest group of related planned packages whose every order the
// planner tries: 6! = 720 runs at most.
constexpr size_t kOrdersTriedUpTo = 6;

bool satisfies(const PackageInfo& p, const DependencyRecord& d) {
  return versionMatch(p, d) || providesMatch(p, d);
}

bool entrySatisfies(const PackageInfo& e, const DependencyRecord& d) {
  if (satisfies(e, d)) return true;
  for (const auto& m : e.members)
    if (m && satisfies(*m, d)) return true;
  return false;
}

// The records an entry installs: its members for a bundle, else itself.
std::vector<const PackageInfo*> installedRecords(const IndexEntry& e) {
  if (!e.isBundle) return {&e};
  std::vector<const PackageInfo*> records;
  for (const auto& m : e.members) records.push_back(m.get());
  return records;
}

// The record of the name inside an entry: the entry, or its member.
const PackageInfo* recordNamed(const IndexEntry& e, const std::string& name) {
  if (e.name == name) return &e;
  for (const auto& m : e.members)
    if (m && m->name == name) return m.get();
  return nullptr;
}

bool related(const PackageInfo& a, const PackageInfo& b) {
  if (isRelated(a, b.name) || isRelated(b, a.name)) return true;
  for (const auto& m : b.members)
    if (m && isRelated(a, m->name)) return true;
  return false;
}

// (version, build time) of the record of the name inside an entry.
std::pair<uint32_t, uint32_t> versionKey(const IndexEntry& e, const std::string& name) {
  const PackageInfo* r = recordNamed(e, name);
  return r != nullptr ? std::make_pair(r->version, r->buildTime) : std::make_pair(0u, 0u);
}

class Planner {
 public:
  Planner(const PackageSet& installed, const std::vector<IndexEntry>& entries, const RunRules& rules)
      : entries_(entries), rules_(rules), start_(copyRecords(installed)) {
    // The run carries out the pending scheduled actions first.
    settleRecords(*start_);
    // It takes its files from the download folder.
    rules_.fromDownload = true;
  }

  UpdatePlan plan(const std::vector<std::string>& named) {
    UpdatePlan result;
    std::vector<std::string> targets;
    std::set<std::string> seen;
    for (const std::string& name : named)
      if (seen.insert(name).second) targets.push_back(name);
    const size_t namedCount = targets.size();
    // The installed packages that others need go first, so that what is
    // needed moves ahead of what needs it; then by name.
    std::map<std::string, size_t> dependents;
    for (const auto& p : start_->packages)
      for (const DependencyRecord& d : p->depends)
        for (const auto& q : start_->packages)
          if (q != p && satisfies(*q, d)) ++dependents[q->name];
    std::vector<std::string> installedNames;
    for (const auto& p : start_->packages)
      if (!p->name.empty() && !isPlaceholder(*p) && seen.insert(p->name).second) installedNames.push_back(p->name);
    std::sort(installedNames.begin(), installedNames.end(), [&](const std::string& a, const std::string& b) {
      if (dependents[a] != dependents[b]) return dependents[a] > dependents[b];
      return a < b;
    });
    targets.insert(targets.end(), installedNames.begin(), installedNames.end());

    for (size_t t = 0; t < targets.size(); ++t) {
      const std::string& name = targets[t];
      const bool isNamed = t < namedCount;
      if (std::any_of(chosen_.begin(), chosen_.end(), [&](const IndexEntry* e) { return isRelated(*e, name); }))
        continue;
      const Package* installed = start_->find(name);
      std::vector<const IndexEntry*> candidates;
      for (const IndexEntry& e : entries_) {
        if (e.unrecorded || !isRelated(e, name)) continue;
        if (installed != nullptr && compareVersions(e, *installed) <= 0) continue;
        candidates.push_back(&e);
      }
      std::stable_sort(candidates.begin(), candidates.end(), [&](const IndexEntry* a, const IndexEntry* b) {
        auto ka = versionKey(*a, name), kb = versionKey(*b, name);
        if (ka != kb) return ka > kb;
        return a->isBundle && !b->isBundle;  // at equal versions the run prefers the bundle
      });
      if (candidates.empty()) {
        if (isNamed && installed == nullptr)
          result.refused.push_back(name + ": no package of that name in the index for this machine");
        continue;
      }
      std::string firstWhy;
      bool planned = false;
      for (const IndexEntry* candidate : candidates) {
        Trial trial = chosen_;
        trial.push_back(candidate);
        std::map<const IndexEntry*, const IndexEntry*> added;
        addNeeded(trial, *candidate, added);
        std::string why = judge(trial);
        if (why.empty()) {
          chosen_ = trial;
          reasons_[candidate] = isNamed ? PlanReason::Named : PlanReason::Upgrade;
          for (const auto& [needed, by] : added) neededBy_[needed] = by;
          planned = true;
          break;
        }
        if (firstWhy.empty()) firstWhy = why;
      }
      if (planned) continue;
      if (installed != nullptr) {
        result.held.push_back({packageText(*installed), packageText(*recordNamed(*candidates[0], name)), firstWhy});
      } else {
        if (bringNeedsFirst(*candidates[0])) firstWhy += " (this run brings what it needs first)";
        result.refused.push_back(name + ": " + firstWhy);
      }
    }

    std::vector<const PackageInfo*> view(chosen_.begin(), chosen_.end());
    for (size_t position : selectAndOrderPositions(view, rules_.minimum, nullptr)) {
      const IndexEntry* e = chosen_[position];
      PlannedFile file;
      file.entry = e;
      auto reason = reasons_.find(e);
      file.reason = reason != reasons_.end() ? reason->second : PlanReason::Needed;
      if (auto by = neededBy_.find(e); by != neededBy_.end()) file.neededBy = packageText(*by->second);
      if (const Package* old = start_->find(e->name)) file.replaces = packageText(*old);
      result.files.push_back(file);
    }
    return result;
  }

 private:
  // Adds to the trial, for each dependency of the candidate (and then of
  // what is added) that neither the installed packages nor the trial meet,
  // the newest entry that does.
  void addNeeded(Trial& trial, const IndexEntry& candidate,
                 std::map<const IndexEntry*, const IndexEntry*>& added) {
    std::vector<const IndexEntry*> work = {&candidate};
    for (size_t next = 0; next < work.size(); ++next) {
      const IndexEntry& needing = *work[next];
      std::vector<const PackageInfo*> records = installedRecords(needing);
      for (size_t k = 0; k < records.size(); ++k) {
        for (const DependencyRecord& d : records[k]->depends) {
          if (stable(d, records[k]->name, trial) || earlierMemberMeets(records, k, d)) continue;
          if (std::any_of(trial.begin(), trial.end(), [&](const IndexEntry* e) { return entrySatisfies(*e, d); }))
            continue;
          const IndexEntry* best = nullptr;
          for (const IndexEntry& q : entries_) {
            if (q.unrecorded || !entrySatisfies(q, d)) continue;
            if (std::any_of(trial.begin(), trial.end(), [&](const IndexEntry* e) { return related(*e, q); }))
              continue;
            const Package* old = start_->find(q.name);
            if (old != nullptr && compareVersions(q, *old) <= 0) continue;
            if (best == nullptr ||
                std::make_pair(q.version, q.buildTime) > std::make_pair(best->version, best->buildTime))
              best = &q;
          }
          if (best == nullptr) continue;  // the checks say what is missing
          trial.push_back(best);
          added[best] = &needing;
          work.push_back(best);
        }
      }
    }
  }

  // For a named package that must wait: plans those of the new packages it
  // needs (through others) whose own needs the installed packages meet, so
  // that each round brings it closer. True when any is planned.
  bool bringNeedsFirst(const IndexEntry& candidate) {
    Trial trial = chosen_;
    trial.push_back(&candidate);
    std::map<const IndexEntry*, const IndexEntry*> added;
    addNeeded(trial, candidate, added);
    Trial now = chosen_;
    std::map<const IndexEntry*, const IndexEntry*> bringing;
    for (const auto& [q, by] : added) {
      Trial alone = chosen_;
      alone.push_back(q);
      std::vector<const PackageInfo*> records = installedRecords(*q);
      bool ready = true;
      for (size_t k = 0; k < records.size() && ready; ++k)
        for (const DependencyRecord& d : records[k]->depends)
          if (!stable(d, records[k]->name, alone) && !earlierMemberMeets(records, k, d)) ready = false;
      if (!ready) continue;
      now.push_back(q);
      bringing[q] = by;
    }
    if (bringing.empty() || !judge(now).empty()) return false;
    chosen_ = now;
    for (const auto& [q, by] : bringing) neededBy_[q] = by;
    return true;
  }

  static bool earlierMemberMeets(const std::vector<const PackageInfo*>& records, size_t k,
                                 const DependencyRecord& d) {
    for (size_t i = 0; i < k; ++i)
      if (satisfies(*records[i], d)) return true;
    return false;
  }

  // Whether an installed, enabled package meets d all through the run: it
  // stays, or what replaces it meets d too.
  bool stable(const DependencyRecord& d, const std::string& self, const Trial& trial) const {
    for (const auto& r : start_->packages) {
      if (isPlaceholder(*r) || r->disabled || r->name == self || !satisfies(*r, d)) continue;
      const PackageInfo* replacement = nullptr;
      bool dropped = false;
      for (const IndexEntry* e : trial) {
        if (const PackageInfo* record = recordNamed(*e, r->name)) replacement = record;
        if (!r->bundle.name.empty() && e->isBundle && e->name == r->bundle.name &&
            recordNamed(*e, r->name) == nullptr)
          dropped = true;  // its bundle comes without it
      }
      if (dropped) continue;
      if (replacement == nullptr || satisfies(*replacement, d)) return true;
    }
    return false;
  }

  // Why the run would not take the trial as it is, or empty: it must take
  // it in every order it could find the files in. The run orders related
  // files among themselves only, so each group of related files is tried in
  // every order of its own (the groups side by side); a group too large for
  // that is held to a stricter rule instead (orderRisk).
  std::string judge(const Trial& trial) {
    if (std::string why = conflictInTrial(trial); !why.empty()) return why;
    std::vector<std::vector<size_t>> groups = relatedGroups(trial);
    std::vector<std::vector<std::vector<size_t>>> orders;  // per group, its orders
    size_t rounds = 1;
    for (const std::vector<size_t>& group : groups) {
      orders.emplace_back();
      if (group.size() > kOrdersTriedUpTo) {
        if (std::string why = orderRisk(trial, group); !why.empty()) return why;
        orders.back() = {group, std::vector<size_t>(group.rbegin(), group.rend())};
      } else {
        std::vector<size_t> order = group;
        std::sort(order.begin(), order.end());
        do orders.back().push_back(order);
        while (std::next_permutation(order.begin(), order.end()));
      }
      rounds = std::max(rounds, orders.back().size());
    }
    for (size_t round = 0; round < rounds; ++round) {
      Trial input;
      for (const auto& group : orders)
        for (size_t i : group[round % group.size()]) input.push_back(trial[i]);
      if (std::string why = tryRun(input); !why.empty()) return why;
    }
    return {};
  }

  // Two planned packages never conflict: one of them would go in disabled.
  static std::string conflictInTrial(const Trial& trial) {
    for (size_t i = 0; i < trial.size(); ++i)
      for (size_t j = 0; j < trial.size(); ++j)
        if (i != j && conflictsWith(*trial[i], *trial[j]))
          return packageText(*trial[i]) + " conflicts with " + packageText(*trial[j]) + " of the same run";
    return {};
  }

  // The positions of the trial in groups of files that relate (by name,
  // member, dependency or conflict), each group in trial order.
  static std::vector<std::vector<size_t>> relatedGroups(const Trial& trial) {
    std::vector<size_t> root(trial.size());
    std::iota(root.begin(), root.end(), 0);
    auto find = [&](size_t i) {
      while (root[i] != i) i = root[i] = root[root[i]];
      return i;
    };
    for (size_t i = 0; i < trial.size(); ++i)
      for (size_t j = i + 1; j < trial.size(); ++j) {
        const IndexEntry& a = *trial[i];
        const IndexEntry& b = *trial[j];
        if (related(a, b) || dependsOn(a, b) || dependsOn(b, a) || conflictsWith(a, b) || conflictsWith(b, a))
          root[find(i)] = find(j);
      }
    std::map<size_t, std::vector<size_t>> byRoot;
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < trial.size(); ++i) byRoot[find(i)].push_back(i);
    for (auto& [r, group] : byRoot) groups.push_back(std::move(group));
    return groups;
  }

  // For a group too large to try in every order: what a planned package
  // needs from another planned package must come first in every order. That
  // holds when the other one relates to no further planned package: the run
  // then puts it in front.
  std::string orderRisk(const Trial& trial, const std::vector<size_t>& group) const {
    for (size_t i : group) {
      const IndexEntry* p = trial[i];
      std::vector<const PackageInfo*> records = installedRecords(*p);
      for (size_t k = 0; k < records.size(); ++k) {
        for (const DependencyRecord& d : records[k]->depends) {
          if (stable(d, records[k]->name, trial) || earlierMemberMeets(records, k, d)) continue;
          const IndexEntry* provider = nullptr;
          for (const IndexEntry* q : trial) {
            if (q == p || !entrySatisfies(*q, d)) continue;
            provider = q;
            if (standsAlone(*q, trial)) break;
            provider = nullptr;
          }
          if (provider != nullptr) continue;
          for (const IndexEntry* q : trial)
            if (q != p && entrySatisfies(*q, d)) return waits(*records[k], *q);
          return packageText(*records[k]) + " needs " + refText(d) + ", which nothing installed or planned provides";
        }
      }
    }
    return {};
  }

  static std::string waits(const PackageInfo& needing, const PackageInfo& needed) {
    return packageText(needing) + " needs " + packageText(needed) +
           ", which the run may install after it: it follows in a later round";
  }

  // q depends on no other planned package and none conflicts with it.
  static bool standsAlone(const IndexEntry& q, const Trial& trial) {
    for (const IndexEntry* w : trial)
      if (w != &q && (dependsOn(q, *w) || conflictsWith(*w, q))) return false;
    return true;
  }

  // Why the run, finding the trial's files in this order, fails or changes
  // what it should not; or empty.
  std::string tryRun(const Trial& input) const {
    std::vector<const PackageInfo*> found(input.begin(), input.end());
    const RunDecision run = decideRun(*start_, found, rules_);
    for (const LeftOut& out : run.leftOut)
      return "the run leaves " + input[out.position]->fileName + " out: " +
             (leftOutSaid(out.finding.kind, true) ? findingText(out.finding) : "another file supersedes it");
    if (run.failed) return failure(run, input);

    // Nothing enabled may go or become disabled on the way, save the old
    // members a new bundle leaves out.
    for (const auto& before : start_->packages) {
      if (before->name.empty() || isPlaceholder(*before) || before->disabled) continue;
      const Package* after = run.after->find(before->name);
      if (after == nullptr) {
        bool leftOut = !before->bundle.name.empty() &&
                       std::any_of(input.begin(), input.end(), [&](const IndexEntry* e) {
                         return e->isBundle && e->name == before->bundle.name;
                       });
        if (leftOut) continue;
        return "the run would uninstall " + packageText(*before);
      }
      if (after->disabled) return "the run would leave " + packageText(*after) + " disabled";
    }
    return {};
  }

  // Why the run fails, in the words the run and vpk plan use: a package
  // that needs another one of the same run that this order brings later
  // waits a round.
  std::string failure(const RunDecision& run, const Trial& input) const {
    if (run.files.empty()) return run.ending ? findingText(*run.ending) : "the run fails";
    const FileDecision& last = run.files.back();
    const IndexEntry& file = *input[last.file];
    const RecordDecision* refused = &last.head;
    if (!last.members.empty() && last.members.back().verdict == Verdict::Refused) refused = &last.members.back();
    for (const Finding& f : refused->found) {
      if (f.kind != FindingKind::MissingDependency) continue;
      for (const DependencyRecord& d : refused->record->depends)
        if (refText(d) == f.other)
          for (const IndexEntry* q : input)
            if (q != &file && entrySatisfies(*q, d)) return waits(*refused->record, *q);
    }
    if (refused == &last.head) {
      if (refused->said) return findingText(*refused->said);
      if (refused->why) return findingText(*refused->why) + ": " + packageText(file);
      return "the run refuses " + packageText(file);
    }
    // The run says nothing of a member it refuses: the checks, asked with
    // the run's flags, say why.
    const Finding* spoken = spokenFinding(refused->found, rules_.flags);
    std::string why = spoken != nullptr ? findingText(*spoken)
                      : refused->why    ? findingText(*refused->why)
                                        : "the run refuses member " + packageText(*refused->record);
    return why + " (the bundle " + packageText(file) + " fails with it)";
  }

  const std::vector<IndexEntry>& entries_;
  RunRules rules_;
  std::unique_ptr<PackageSet> start_;
  Trial chosen_;
  std::map<const IndexEntry*, PlanReason> reasons_;
  std::map<const IndexEntry*, const IndexEntry*> neededBy_;
};

void sortUnique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

bool among(const std::vector<std::string>& sorted, const std::string& name) {
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

}  // namespace

UpdatePlan planUpdate(const PackageSet& installed, const std::vector<IndexEntry>& entries,
                      const std::vector<std::string>& named, const RunRules& rules) {
  Planner planner(installed, entries, rules);
  return planner.plan(named);
}

PlanFilter::PlanFilter(const PackageSet& installed, const std::vector<std::string>& named)
    : architecture_(installed.architecture), targets_(named) {
  for (const auto& p : installed.packages)
    if (!p->name.empty()) targets_.push_back(p->name);
  sortUnique(targets_);
}

bool PlanFilter::usable(const IndexEntry& entry) const {
  return !entry.unrecorded && (entry.architecture.empty() || entry.architecture == architecture_);
}

bool PlanFilter::keeps(const IndexEntry& entry) const {
  if (!usable(entry)) return false;
  auto answers = [&](const PackageInfo& r) {
    if (among(targets_, r.name) || among(needed_, r.name)) return true;
    for (const DependencyRecord& p : r.provides)
      if (among(needed_, p.name)) return true;
    return false;
  };
  if (answers(entry)) return true;
  for (const auto& m : entry.members)
    if (m && answers(*m)) return true;
  return false;
}

bool PlanFilter::learnNeeds(const std::vector<IndexEntry>& kept) {
  size_t before = needed_.size();
  for (const IndexEntry& e : kept) {
    for (const DependencyRecord& d : e.depends) needed_.push_back(d.name);
    for (const auto& m : e.members)
      for (const DependencyRecord& d : m->depends) needed_.push_back(d.name);
  }
  sortUnique(needed_);
  return needed_.size() > before;
}
