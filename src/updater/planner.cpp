#include "updater/planner.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <streambuf>
#include <unordered_set>

#include "install/install_package.h"
#include "install/verdict.h"
#include "model/layout.h"
#include "model/version.h"
#include "platform/file_stream.h"
#include "resolve/actions.h"
#include "resolve/install_flags.h"
#include "resolve/ordering.h"
#include "resolve/plan.h"
#include "ui/console.h"

namespace {

using Trial = std::vector<const IndexEntry*>;

// The checks print what they find: while the planner tries plans, standard
// output goes nowhere and their words are kept in the console's message log.
class Silence {
 public:
  Silence() : saved_(std::cout.rdbuf(&nowhere_)) {}
  ~Silence() { std::cout.rdbuf(saved_); }
  Silence(const Silence&) = delete;
  Silence& operator=(const Silence&) = delete;

 private:
  struct Nowhere : std::streambuf {
    int overflow(int c) override { return traits_type::not_eof(c); }
  } nowhere_;
  std::streambuf* saved_;
};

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

std::unique_ptr<PackageSet> copySet(const PackageSet& set) {
  auto copy = std::make_unique<PackageSet>();
  copy->architecture = set.architecture;
  for (const auto& p : set.packages) copy->append(std::make_unique<Package>(*p));
  return copy;
}

// What carrying out the settled actions does to the records.
void settle(Console& console, PackageSet& set) {
  ActionPlan plan;
  if (!planScheduledActions(console, set, 0, plan)) return;
  std::unordered_set<const Package*> gone;
  for (Package* x : plan.going) {
    if (x->action == ScheduledAction::Uninstall) {
      gone.insert(x);
    } else {
      x->disabled = true;
      x->action = ScheduledAction::None;
    }
  }
  std::erase_if(set.packages, [&](const auto& p) { return gone.count(p.get()) != 0; });
  for (Package* p : plan.enabling) {
    p->disabled = false;
    p->action = ScheduledAction::None;
  }
}

// (version, build time) of the record of the name inside an entry.
std::pair<uint32_t, uint32_t> versionKey(const IndexEntry& e, const std::string& name) {
  const PackageInfo* r = recordNamed(e, name);
  return r != nullptr ? std::make_pair(r->version, r->buildTime) : std::make_pair(0u, 0u);
}

class Planner {
 public:
  Planner(const PackageSet& installed, const std::vector<IndexEntry>& entries, const RunRules& rules)
      : entries_(entries), rules_(rules), start_(copySet(installed)) {
    // The run carries out the pending scheduled actions first.
    settle(console_, *start_);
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
    for (size_t position : selectAndOrderPositions(console_, view, rules_.minimum, false)) {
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

  // Why the run would not take the trial as it is, or empty.
  std::string judge(const Trial& trial) {
    std::string why = simulate(trial);
    if (why.empty()) {
      Trial reversed(trial.rbegin(), trial.rend());
      why = simulate(reversed);
    }
    if (why.empty()) why = orderRisk(trial);
    return why;
  }

  // The run's order is its own, whatever order the folder lists the files
  // in; what a planned package needs from another planned package must come
  // first in every order. That holds when the other one relates to no
  // further planned package: the run then puts it in front.
  std::string orderRisk(const Trial& trial) const {
    for (size_t i = 0; i < trial.size(); ++i)
      for (size_t j = 0; j < trial.size(); ++j)
        if (i != j && conflictsWith(*trial[i], *trial[j]))
          return packageText(*trial[i]) + " conflicts with " + packageText(*trial[j]) + " of the same run";
    for (const IndexEntry* p : trial) {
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
            if (q != p && entrySatisfies(*q, d))
              return packageText(*records[k]) + " needs " + packageText(*q) +
                     ", which the run may install after it: it follows in a later round";
          return packageText(*records[k]) + " needs " + refText(d) + ", which nothing installed or planned provides";
        }
      }
    }
    return {};
  }

  // q depends on no other planned package and none conflicts with it.
  static bool standsAlone(const IndexEntry& q, const Trial& trial) {
    for (const IndexEntry* w : trial)
      if (w != &q && (dependsOn(q, *w) || conflictsWith(*w, q))) return false;
    return true;
  }

  // The last message the checks printed since the log held mark lines,
  // without its prefix; or the fallback.
  std::string said(size_t mark, const std::string& fallback) const {
    if (console_.messageLog.size() <= mark) return fallback;
    std::string line = console_.messageLog.back();
    for (const char* prefix : {"ERROR: ", "WARNING: "})
      if (line.rfind(prefix, 0) == 0) return line.substr(std::string(prefix).size());
    return line;
  }

  void install(PackageSet& set, const PackageInfo& record, const PackageVerdict& verdict,
               const DependencyRecord* bundle) {
    auto p = std::make_unique<Package>();
    static_cast<PackageInfo&>(*p) = record;
    p->members.clear();
    p->disabled = verdict.disabled;
    p->userSet = verdict.userSet;
    if (bundle != nullptr) p->bundle = *bundle;
    if (Package* old = set.find(p->name)) set.eraseAt(static_cast<size_t>(set.indexOf(old)));
    set.append(std::move(p));
    settle(console_, set);
  }

  // The upgrade run over the installed set with the trial's files found in
  // this order; why it fails or changes what it should not, or empty.
  std::string simulate(const Trial& input) {
    std::unique_ptr<PackageSet> set = copySet(*start_);
    std::vector<const PackageInfo*> view(input.begin(), input.end());
    size_t mark = console_.messageLog.size();
    std::vector<size_t> order = selectAndOrderPositions(console_, view, rules_.minimum, false);
    if (order.size() != input.size()) {
      for (size_t i = 0; i < input.size(); ++i)
        if (std::find(order.begin(), order.end(), i) == order.end())
          return "the run leaves " + input[i]->fileName + " out: " + said(mark, "another file supersedes it");
    }
    UserStates userStates;
    for (const auto& record : set->packages)
      if (record->userSet) userStates[record->name] = record->disabled;

    for (size_t position : order) {
      const IndexEntry& e = *input[position];
      mark = console_.messageLog.size();
      if (!e.isBundle) {
        PackageVerdict verdict = judgePackage(console_, *set, e, rules_.flags, userStates, false);
        if (verdict.refusing != 0) {
          if ((verdict.findings & InstallFlag::AllowUnusable) || !(verdict.findings & InstallFlag::Reinstall))
            return said(mark, "the run refuses " + packageText(e));
          continue;  // installed already: the run keeps what it has
        }
        install(*set, e, verdict, nullptr);
        continue;
      }
      if (!e.depends.empty() || !e.provides.empty() || !e.conflicts.empty())
        return "bundle " + packageText(e) + " has depends, provides or conflicts";
      // The run checks a bundle by its header parts: its members come later.
      PackageInfo header = e;
      header.members.clear();
      uint32_t findings = checkInstall(console_, *set, header, rules_.flags);
      if (findings & ~rules_.flags) return said(mark, "the run refuses bundle " + packageText(e));
      auto bundle = std::make_unique<Package>();
      static_cast<PackageInfo&>(*bundle) = e;
      bundle->members.clear();
      if (Package* old = set->find(e.name)) set->eraseAt(static_cast<size_t>(set->indexOf(old)));
      set->append(std::move(bundle));
      const DependencyRecord reference{e.name, e.version, e.version, 0};
      std::set<std::string> oldMembers;
      for (const auto& record : set->packages)
        if (record->bundle.name == e.name) oldMembers.insert(record->name);
      for (const DependencyRecord& listed : e.memberList) {
        if (userStates.count(listed.name) != 0) continue;
        auto blocker = std::make_unique<Package>();
        blocker->conflicts.push_back(DependencyRecord{listed.name, 0, 0, 0});
        set->append(std::move(blocker));
      }
      for (const auto& member : e.members) {
        mark = console_.messageLog.size();
        PackageVerdict verdict = judgePackage(console_, *set, *member, rules_.flags, userStates, true);
        if (verdict.refusing != 0) {
          if (set->find(member->name) == nullptr) {
            // The run says nothing of a member it refuses: the checks, asked
            // with the run's flags, say why.
            mark = console_.messageLog.size();
            (void)checkInstall(console_, *set, *member, rules_.flags);
            return said(mark, "the run refuses member " + packageText(*member)) + " (the bundle " +
                   packageText(e) + " fails with it)";
          }
          oldMembers.erase(member->name);
          continue;
        }
        install(*set, *member, verdict, &reference);
        oldMembers.erase(member->name);
      }
      for (const std::string& name : oldMembers) {
        int index = set->findIndex(name);
        if (index >= 0) set->packages[static_cast<size_t>(index)]->action = ScheduledAction::Uninstall;
      }
      settle(console_, *set);
    }

    // Nothing enabled may go or become disabled on the way, save the old
    // members a new bundle leaves out.
    for (const auto& before : start_->packages) {
      if (before->name.empty() || isPlaceholder(*before) || before->disabled) continue;
      const Package* after = set->find(before->name);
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

  const std::vector<IndexEntry>& entries_;
  RunRules rules_;
  Console console_;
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

RunRules upgradeRunRules() {
  RunRules rules;
  rules.flags = InstallFlag::AllowUpgrade;
  rules.minimum = kNoMinimum;
  // Only a regular file is the marker: a FIFO or a link in its place is none.
  FileReader in;
  if (!in.open(layout::kDowngradeMarker)) return rules;
  rules.flags |= InstallFlag::AllowDowngrade;
  rules.minimum = 0;
  if (!(in >> rules.minimum)) rules.minimum = 0;
  return rules;
}

UpdatePlan planUpdate(const PackageSet& installed, const std::vector<IndexEntry>& entries,
                      const std::vector<std::string>& named, const RunRules& rules) {
  Silence silence;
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
