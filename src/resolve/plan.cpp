/*
 * Answers the plan questions about package records: whether one satisfies, conflicts with or is
 * newer than another, which installed packages serve a dependency or clash with a candidate, and
 * what stands against installing a candidate. checkInstall runs its checks in a fixed order
 * (installed version, base-system minimum, architecture, dependencies, conflict), setting an
 * InstallFlag bit for each and recording a finding tagged with the flag that tolerates it.
 * spokenFinding then picks the first finding the caller's flags leave untolerated, which the
 * console overload shows.
 */
#include "resolve/plan.h"

#include "model/version.h"
#include "platform/utility.h"
#include "ui/console.h"
#include "ui/findings.h"

namespace {

bool readFlaggedState() {
  // A missing mode record counts as not flagged; otherwise one byte of it decides.
  const uint8_t* mode = nv::corvidaxMode();
  return mode != nullptr && mode[1] != 0;
}

// Looks only one level down, at the direct members, skipping empty member slots; the first match
// wins.
const PackageInfo* memberNamed(const PackageInfo& bundle, const std::string& name) {
  for (const auto& member : bundle.members)
    if (member && member->name == name) return member.get();
  return nullptr;
}

int compareNumbers(uint32_t a, uint32_t b) { return a > b ? 1 : a < b ? -1 : 0; }

}  // namespace

bool flaggedState = readFlaggedState();

bool isBaseSystemName(const std::string& name) {
  // Either the exact name or any name that starts with the whole prefix literal; a name shorter
  // than the prefix never matches.
  return name == "system" || name.compare(0, 8, "corvidax") == 0;
}

bool versionMatch(const PackageInfo& p, const DependencyRecord& d) { return versionInRange(p, d); }

bool providesMatch(const PackageInfo& p, const DependencyRecord& d) { return providesInRange(p, d); }

bool conflictsWith(const PackageInfo& a, const PackageInfo& b) {
  // A placeholder neither conflicts nor is conflicted with, whatever its lists hold.
  if (isPlaceholder(a) || isPlaceholder(b)) return false;
  for (const DependencyRecord& c : a.conflicts)
    if (versionMatch(b, c)) return true;
  // The provides lists decide as soon as one name is shared: b offering a's name is a conflict
  // only with a negative priority, a offering b's name is one unless its priority is negative, and
  // both offering a name is one when a's priority is higher. The checks below run only when no
  // provides name is shared.
  for (const DependencyRecord& e : b.provides)
    if (e.name == a.name) return e.priority < 0;
  for (const DependencyRecord& e : a.provides) {
    if (e.name == b.name) return e.priority >= 0;
    for (const DependencyRecord& f : b.provides)
      if (f.name == e.name) return e.priority > f.priority;
  }
  for (const DependencyRecord& c : a.conflicts)
    if (providesMatch(b, c)) return true;
  // b carrying a member of a's name conflicts, and a's members are checked against b recursively,
  // so members of nested bundles count too.
  if (memberNamed(b, a.name) != nullptr) return true;
  for (const auto& member : a.members)
    if (member && conflictsWith(*member, b)) return true;
  return false;
}

int compareVersions(const PackageInfo& a, const PackageInfo& b) {
  const PackageInfo* left = &a;
  const PackageInfo* right = &b;
  int sign = 1;
  // Each replacement makes the two names equal, so this ends by the second
  // round at the latest.
  for (;;) {
    if (left->name == right->name) {
      int c = compareNumbers(left->version, right->version);
      // Equal versions are told apart by build time.
      if (c == 0) c = compareNumbers(left->buildTime, right->buildTime);
      return sign * c;
    }
    // Example: bundle B whose member x is version 5, against package x version 4. The names
    // differ, B has a member x, left becomes it, and 5 against 4 gives +1. With the arguments
    // swapped, the member is found in right, the pair is swapped and the sign flipped, giving -1.
    if (const PackageInfo* m = memberNamed(*left, right->name)) {
      left = m;
    } else if (const PackageInfo* m = memberNamed(*right, left->name)) {
      right = left;
      left = m;
      sign = -sign;
    } else {
      return 0;
    }
  }
}

std::vector<Package*> findProviders(const PackageSet& set, const DependencyRecord& d,
                                    bool includeDisabled) {
  std::vector<Package*> providers;
  for (const auto& p : set.packages) {
    // Placeholders never serve, even when includeDisabled is set.
    if (isPlaceholder(*p) || (!includeDisabled && p->disabled)) continue;
    if (versionMatch(*p, d) || providesMatch(*p, d)) providers.push_back(p.get());
  }
  return providers;
}

Package* findConflicting(const PackageSet& set, const PackageInfo& candidate) {
  for (const auto& p : set.packages)
    if (!p->disabled && conflictsWith(*p, candidate)) return p.get();
  return nullptr;
}

uint32_t checkInstall(const PackageSet& set, const PackageInfo& candidate, uint32_t flags,
                      std::vector<Finding>* found) {
  uint32_t findings = 0;
  const std::string text = packageText(candidate);
  // note records nothing when the caller passes no list, so only the bits are computed;
  // toleratedBy is the flag that lets the finding pass.
  auto note = [&](FindingKind kind, uint32_t toleratedBy, std::string other = {}, std::string third = {}) {
    if (found != nullptr) found->push_back(Finding{kind, text, std::move(other), std::move(third), toleratedBy});
  };

  // The branding package is never compared: it may always be replaced.
  const Package* existing = set.find(candidate.name);
  if (existing != nullptr && existing->name != "branding") {
    // In flagged state, an installed build newer than the candidate is noted with no tolerating
    // flag, so spokenFinding always picks it. findings is still zero here, so the assignment only
    // sets bits.
    if (flaggedState && existing->buildTime > candidate.buildTime) {
      note(FindingKind::FlaggedOlder, 0);
      findings = InstallFlag::AllowUnusable | InstallFlag::AllowConflict;
    }
    // Example: the same version and build time give 0, so Reinstall is set and AlreadyInstalled is
    // noted.
    int c = compareVersions(candidate, *existing);
    if (c < 0) {
      findings |= InstallFlag::AllowDowngrade;
      note(FindingKind::NewerInstalled, InstallFlag::AllowDowngrade, packageText(*existing));
    } else if (c == 0) {
      findings |= InstallFlag::Reinstall;
      note(FindingKind::AlreadyInstalled, InstallFlag::Reinstall);
    } else {
      findings |= InstallFlag::AllowUpgrade;
      // Worth saying only in a run that allows downgrades.
      if ((flags & InstallFlag::AllowDowngrade) != 0)
        note(FindingKind::SkippedDowngrade, InstallFlag::AllowUpgrade, packageText(*existing));
    }
  }

  // The base-system minimum applies only to names that isBaseSystemName accepts.
  if (isBaseSystemName(candidate.name)) {
    uint32_t minimum = getMinCorvidaxVersion();
    if (candidate.version < minimum) {
      findings |= InstallFlag::AllowUnusable;
      note(FindingKind::BelowMinimum, InstallFlag::AllowUnusable, versionText(minimum));
    }
  }

  // An empty architecture fits any set.
  if (!candidate.architecture.empty() && candidate.architecture != set.architecture) {
    findings |= InstallFlag::AllowUnusable;
    note(FindingKind::WrongArchitecture, InstallFlag::AllowUnusable, set.architecture, candidate.architecture);
  }

  for (const DependencyRecord& d : candidate.depends) {
    if (!findProviders(set, d, false).empty()) continue;
    findings |= InstallFlag::AllowUnusable;
    note(FindingKind::MissingDependency, InstallFlag::AllowUnusable, refText(d));
    // Without a finding list, one missing dependency is enough, because the bit is already set.
    if (found == nullptr) break;
  }

  // Only the first conflicting enabled package is reported.
  if (const Package* q = findConflicting(set, candidate)) {
    findings |= InstallFlag::AllowConflict;
    note(FindingKind::Conflict, InstallFlag::AllowConflict, packageText(*q));
  }
  return findings;
}

const Finding* spokenFinding(const std::vector<Finding>& found, uint32_t flags) {
  // Findings are walked in the order checkInstall made them, and a zero toleratedBy is never
  // tolerated.
  for (const Finding& finding : found)
    if (finding.toleratedBy == 0 || (flags & finding.toleratedBy) == 0) return &finding;
  return nullptr;
}

uint32_t checkInstall(Console& console, const PackageSet& set, const PackageInfo& candidate,
                      uint32_t flags) {
  std::vector<Finding> found;
  uint32_t findings = checkInstall(set, candidate, flags, &found);
  // Only one finding is shown, even when several go untolerated.
  if (const Finding* spoken = spokenFinding(found, flags)) sayFinding(console, *spoken);
  return findings;
}
