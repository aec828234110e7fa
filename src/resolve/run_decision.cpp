/*
 * Replays an upgrade run on copies of the installed records. decideRun selects and orders the
 * found files, then feeds each one to RunOnRecords. RunOnRecords judges a plain package, or a
 * bundle header and its members, enters the accepted records into its private set and settles the
 * scheduled actions after each entry. The first file that fails ends the run with no resulting
 * set. Otherwise checkNames makes sure each name the enabled records answered to before the run is
 * still served, enabling disabled servers where nothing conflicts, and the set becomes the run's
 * result.
 */
#include "resolve/run_decision.h"

#include <algorithm>
#include <unordered_set>

#include "model/version.h"
#include "resolve/actions.h"
#include "resolve/plan.h"
#include "ui/console.h"

namespace {

// The record without its file list: decisions never look at files, and an
// installed package of 20,000 files is not copied for them.
std::unique_ptr<Package> recordCopy(const Package& p) {
  auto copy = std::make_unique<Package>();
  // Assigning through the PackageInfo base copies only the record part; the Package fields that
  // decisions need are copied one by one below.
  static_cast<PackageInfo&>(*copy) = p;
  copy->bundle = p.bundle;
  copy->disabled = p.disabled;
  copy->userSet = p.userSet;
  copy->action = p.action;
  return copy;
}

void eraseFirst(PackageSet& set, const std::string& name) {
  // Removes only the first record of the name, and nothing when there is none.
  if (Package* old = set.find(name)) set.eraseAt(static_cast<size_t>(set.indexOf(old)));
}

std::unique_ptr<Package> newRecord(const PackageInfo& record) {
  auto p = std::make_unique<Package>();
  static_cast<PackageInfo&>(*p) = record;
  // Members are dropped from the stored record; a bundle's members enter the set as records of
  // their own.
  p->members.clear();
  return p;
}

// The run over a copy of the installed records, one file after another.
class RunOnRecords {
 public:
  // userStates_ is taken from the installed records before any file changes the copy, so the
  // user's choices stay those made before the run.
  RunOnRecords(const PackageSet& installed, const RunRules& rules)
      : set_(copyRecords(installed)), rules_(rules), userStates_(userStatesOf(installed)) {}

  // A plain package file.
  void package(const PackageInfo& file, FileDecision& decision) {
    decision.head = judgeRecord(*set_, file, rules_.flags, userStates_, nullptr);
    // AlreadyThere counts as success even though nothing is entered; only Refused fails the file.
    decision.installed = decision.head.verdict != Verdict::Refused;
    if (decision.head.verdict == Verdict::Install) enter(file, decision.head, nullptr, file.unrecorded, decision);
  }

  void bundle(const PackageInfo& file, FileDecision& decision) {
    decision.head = judgeBundle(*set_, file, rules_.flags);
    if (decision.head.verdict == Verdict::Refused) return;
    if (file.members.empty()) {
      decision.failure = Finding{FindingKind::NoMember, packageText(file), {}, {}, 0};
      return;
    }
    // Up to two records of the bundle's name are removed before the new header goes in.
    eraseFirst(*set_, file.name);
    eraseFirst(*set_, file.name);
    set_->append(newRecord(file));
    // Read before any member enters, so it holds the previous members. Each member the new file
    // carries is taken out below, and the rest are scheduled for uninstall.
    std::set<std::string> oldMembers = membersOf(*set_, file.name);
    // Blockers go in before the members are judged. A listed member without a user choice then
    // meets a conflict, which judgeRecord turns into installing it disabled.
    blockListedMembers(*set_, file.memberList, userStates_);
    // Each entered member records the bundle with a range of exactly the bundle's version.
    const DependencyRecord reference{file.name, file.version, file.version, 0};
    for (const auto& member : file.members) {
      if (!member) continue;
      decision.members.push_back(judgeRecord(*set_, *member, rules_.flags, userStates_, &file.name));
      RecordDecision& m = decision.members.back();
      // The first refused member fails the whole bundle: later members are not judged, and
      // installed stays false.
      if (m.verdict == Verdict::Refused) {
        decision.failure = Finding{FindingKind::MemberFailed, packageText(file), {}, {}, 0};
        return;
      }
      if (m.verdict == Verdict::Install) enter(*member, m, &reference, file.unrecorded, decision);
      oldMembers.erase(member->name);
    }
    dropLeftOutMembers(*set_, oldMembers);
    // Settling runs after the drop, so the scheduled uninstalls of old members are carried out.
    settle(decision);
    decision.installed = true;
  }

  PackageSet& set() { return *set_; }
  std::unique_ptr<PackageSet> release() { return std::move(set_); }

 private:
  // unrecorded: the file has the unrecorded magic (a bundle's members too).
  void enter(const PackageInfo& record, const RecordDecision& verdict, const DependencyRecord* bundle,
             bool unrecorded, FileDecision& decision) {
    auto p = newRecord(record);
    p->disabled = verdict.disabled;
    if (verdict.userSet) p->userSet = true;
    if (bundle != nullptr) p->bundle = *bundle;
    // An unrecorded file leaves the installed record of that name in place beside the new one;
    // otherwise the first record of the name is replaced.
    if (!unrecorded) eraseFirst(*set_, record.name);
    set_->append(std::move(p));
    // Settling after every entry lets a later member or file see the state the earlier ones left.
    settle(decision);
  }

  void settle(FileDecision& decision) {
    std::vector<std::string> lines = settleRecords(*set_);
    decision.settled.insert(decision.settled.end(), lines.begin(), lines.end());
  }

  std::unique_ptr<PackageSet> set_;
  RunRules rules_;
  UserStates userStates_;
};

}  // namespace

std::unique_ptr<PackageSet> copyRecords(const PackageSet& set) {
  auto copy = std::make_unique<PackageSet>();
  copy->architecture = set.architecture;
  for (const auto& p : set.packages) copy->append(recordCopy(*p));
  return copy;
}

UserStates userStatesOf(const PackageSet& set) {
  UserStates states;
  for (const auto& record : set.packages)
    if (record->userSet) states[record->name] = record->disabled;
  return states;
}

std::set<std::string> wantedNamesOf(const PackageSet& set) {
  std::set<std::string> names;
  for (const auto& record : set.packages) {
    // Disabled records are not wanted, so their names may go unserved after the run.
    if (record->disabled) continue;
    names.insert(record->name);
    for (const DependencyRecord& entry : record->provides) names.insert(entry.name);
  }
  return names;
}

RecordDecision judgeRecord(const PackageSet& set, const PackageInfo& record, uint32_t flags,
                           const UserStates& userStates, const std::string* bundleName) {
  RecordDecision d;
  d.record = &record;
  const bool member = bundleName != nullptr;
  if (const Package* old = set.find(record.name)) d.replaces = packageText(*old);
  // A member that bears its bundle's name is refused before any check runs.
  if (member && record.name == *bundleName) {
    d.why = Finding{FindingKind::MemberNamedAsBundle, packageText(record), {}, {}, 0};
    return d;
  }
  // A member is judged by every check, but the checks say nothing of it.
  const uint32_t checked = member ? 0xFFFFFFFFu : flags | InstallFlag::AllowConflict;
  d.findings = checkInstall(set, record, checked, &d.found);
  if (const Finding* spoken = spokenFinding(d.found, checked)) d.said = *spoken;
  auto state = userStates.find(record.name);
  if (state != userStates.end()) {
    // The user's choice sets disabled first, and a conflict below still forces it disabled.
    d.disabled = state->second;
    d.userSet = true;
  }
  if (d.findings & InstallFlag::AllowConflict) {
    d.disabled = true;  // a conflicting package is installed disabled
    d.findings &= ~InstallFlag::AllowConflict;
  }
  // Reinstall refuses even when flags carry it. Example: installed version 3, candidate 3, flags
  // AllowUpgrade gives findings Reinstall and refusing Reinstall, and with no AllowUnusable the
  // package is AlreadyThere. A candidate 4 gives AllowUpgrade, refusing 0, so Install.
  d.refusing = d.findings & (~flags | InstallFlag::Reinstall);
  if (d.refusing == 0) {
    d.verdict = Verdict::Install;
  } else if (member) {
    // A refused member is AlreadyThere when a record of its name is installed; otherwise it stays
    // Refused with why set.
    if (set.find(record.name) != nullptr)
      d.verdict = Verdict::AlreadyThere;
    else
      d.why = Finding{FindingKind::MemberRefused, packageText(record), {}, {}, 0};
  } else if (!(d.findings & InstallFlag::AllowUnusable) && (d.findings & InstallFlag::Reinstall)) {
    // An installed package of that version is kept as it is.
    d.verdict = Verdict::AlreadyThere;
  }
  // Any other refusal keeps the default Refused verdict, with said carrying the reason when a
  // check gave one.
  return d;
}

RecordDecision judgeBundle(const PackageSet& set, const PackageInfo& bundle, uint32_t flags) {
  RecordDecision d;
  d.record = &bundle;
  if (const Package* old = set.find(bundle.name)) d.replaces = packageText(*old);
  // A bundle may carry no relations of its own, so any depends, provides or conflicts entry
  // refuses it outright.
  if (!bundle.depends.empty() || !bundle.provides.empty() || !bundle.conflicts.empty()) {
    d.why = Finding{FindingKind::BundleRelations, packageText(bundle), {}, {}, 0};
    return d;
  }
  // The bundle is checked by its own header: its members come later.
  PackageInfo header = bundle;
  header.members.clear();
  d.findings = checkInstall(set, header, flags, &d.found);
  if (const Finding* spoken = spokenFinding(d.found, flags)) d.said = *spoken;
  // Unlike judgeRecord, Reinstall refuses the header only when flags lack it.
  d.refusing = d.findings & ~flags;
  if (d.refusing == 0) d.verdict = Verdict::Install;
  return d;
}

void blockListedMembers(PackageSet& set, const std::vector<DependencyRecord>& listed,
                        const UserStates& userStates) {
  for (const DependencyRecord& member : listed) {
    // Members whose state the user chose get no blocker, so that choice stands.
    if (userStates.find(member.name) != userStates.end()) continue;
    auto blocker = std::make_unique<Package>();
    blocker->conflicts.push_back(DependencyRecord{member.name, 0, 0, 0});
    set.append(std::move(blocker));
  }
}

std::set<std::string> membersOf(const PackageSet& set, const std::string& bundle) {
  std::set<std::string> names;
  for (const auto& record : set.packages)
    if (record->bundle.name == bundle) names.insert(record->name);
  return names;
}

void dropLeftOutMembers(PackageSet& set, const std::set<std::string>& names) {
  for (const std::string& name : names) {
    int index = set.findIndex(name);
    // Only the first record of each name is scheduled, and names no longer present are skipped;
    // removal happens when the records are settled.
    if (index >= 0) set.packages[static_cast<size_t>(index)]->action = ScheduledAction::Uninstall;
  }
}

NamesCheck checkNames(const PackageSet& set, const std::set<std::string>& wanted, bool fromDownload) {
  // The installed records that can serve each wanted name, in set order:
  // the records of that name and those that provide it.
  std::map<std::string, std::vector<Package*>> serving;
  for (const auto& record : set.packages) {
    auto add = [&](const std::string& name) {
      if (wanted.count(name) == 0) return;
      std::vector<Package*>& list = serving[name];
      // The check against the last pushed record keeps a record from being listed twice when its
      // name and a provides entry, or two entries, give the same name.
      if (list.empty() || list.back() != record.get()) list.push_back(record.get());
    };
    add(record->name);
    for (const DependencyRecord& entry : record->provides)
      if (providesMatch(*record, DependencyRecord{entry.name, 0, 0, 0})) add(entry.name);
  }
  NamesCheck check;
  for (const std::string& name : wanted) {
    auto found = serving.find(name);
    if (found == serving.end()) {
      // When the files came from the download folder an unserved name is let go; otherwise the
      // first one ends the check with nothing to enable.
      if (fromDownload) continue;
      check.missing = Finding{FindingKind::MissingName, name, {}, {}, 0};
      check.enable.clear();
      return check;
    }
    Package* candidate = nullptr;
    // The first enabled serving record is chosen; when all are disabled, the last one in set order
    // is.
    for (Package* record : found->second) {
      candidate = record;
      if (!record->disabled) break;
    }
    if (!candidate->disabled) continue;
    // A disabled server is enabled only when no enabled record conflicts with it; otherwise the
    // name stays unserved without failing the check.
    if (findConflicting(set, *candidate) == nullptr) check.enable.push_back(candidate);
  }
  return check;
}

bool anyInstalled(const PackageSet& set) {
  // Nameless records, such as member blockers, do not count.
  return std::any_of(set.packages.begin(), set.packages.end(),
                     [](const auto& record) { return !record->name.empty(); });
}

std::vector<std::string> settleRecords(PackageSet& set) {
  Console quiet;  // verbosity 0: the settling says nothing
  ActionPlan plan;
  std::vector<std::string> lines;
  // When planning fails, no record changes and no line is returned.
  if (!planScheduledActions(quiet, set, 0, plan)) return lines;
  std::unordered_set<const Package*> gone;
  for (Package* x : plan.going) {
    if (x->action == ScheduledAction::Uninstall) {
      // Uninstalled records are gathered and erased after the loop, so the pointers in plan.going
      // stay valid while it runs.
      gone.insert(x);
      lines.push_back("uninstalled " + packageText(*x));
    } else {
      x->disabled = true;
      x->action = ScheduledAction::None;
      lines.push_back("disabled " + packageText(*x));
    }
  }
  if (!gone.empty()) std::erase_if(set.packages, [&](const auto& p) { return gone.count(p.get()) != 0; });
  for (Package* p : plan.enabling) {
    p->disabled = false;
    p->action = ScheduledAction::None;
    lines.push_back("enabled " + packageText(*p));
  }
  return lines;
}

RunDecision decideRun(const PackageSet& installed, const std::vector<const PackageInfo*>& found,
                      const RunRules& rules) {
  RunDecision run;
  // Selection drops superseded or too-old files first, and only the kept positions are run, in
  // dependency order.
  run.order = selectAndOrderPositions(found, rules.minimum, &run.leftOut);
  // Wanted names come from the records as they were before the run.
  const std::set<std::string> wanted = wantedNamesOf(installed);
  RunOnRecords records(installed, rules);
  for (size_t position : run.order) {
    const PackageInfo& file = *found[position];
    run.files.emplace_back();
    FileDecision& decision = run.files.back();
    decision.file = position;
    if (file.isBundle)
      records.bundle(file, decision);
    else
      records.package(file, decision);
    // The first failed file ends the run, and after stays empty.
    if (!decision.installed) {
      run.failed = true;
      return run;
    }
  }
  NamesCheck names = checkNames(records.set(), wanted, rules.fromDownload);
  if (names.missing) {
    run.failed = true;
    run.ending = names.missing;
    return run;
  }
  // These records change state directly, without settling.
  for (Package* p : names.enable) {
    run.enabling.push_back(packageText(*p));
    p->disabled = false;
    p->action = ScheduledAction::None;
  }
  // A run that leaves only nameless records fails.
  if (!anyInstalled(records.set())) {
    run.failed = true;
    run.ending = Finding{FindingKind::NothingInstalled, {}, {}, {}, 0};
    return run;
  }
  run.after = records.release();
  return run;
}
