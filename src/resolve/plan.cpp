#include "resolve/plan.h"

#include "model/version.h"
#include "platform/utility.h"
#include "ui/console.h"

namespace {

bool readFlaggedState() {
  const uint8_t* mode = nv::corvidaxMode();
  return mode != nullptr && mode[1] != 0;
}

const PackageInfo* memberNamed(const PackageInfo& bundle, const std::string& name) {
  for (const auto& member : bundle.members)
    if (member && member->name == name) return member.get();
  return nullptr;
}

int compareNumbers(uint32_t a, uint32_t b) { return a > b ? 1 : a < b ? -1 : 0; }

}  // namespace

bool flaggedState = readFlaggedState();

bool isBaseSystemName(const std::string& name) {
  return name == "system" || name.compare(0, 8, "corvidax") == 0;
}

bool versionMatch(const PackageInfo& p, const DependencyRecord& d) { return versionInRange(p, d); }

bool providesMatch(const PackageInfo& p, const DependencyRecord& d) { return providesInRange(p, d); }

bool conflictsWith(const PackageInfo& a, const PackageInfo& b) {
  if (isPlaceholder(a) || isPlaceholder(b)) return false;
  for (const DependencyRecord& c : a.conflicts)
    if (versionMatch(b, c)) return true;
  for (const DependencyRecord& e : b.provides)
    if (e.name == a.name) return e.priority < 0;
  for (const DependencyRecord& e : a.provides) {
    if (e.name == b.name) return e.priority >= 0;
    for (const DependencyRecord& f : b.provides)
      if (f.name == e.name) return e.priority > f.priority;
  }
  for (const DependencyRecord& c : a.conflicts)
    if (providesMatch(b, c)) return true;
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
      if (c == 0) c = compareNumbers(left->buildTime, right->buildTime);
      return sign * c;
    }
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

uint32_t checkInstall(Console& console, const PackageSet& set, const PackageInfo& candidate,
                      uint32_t flags) {
  uint32_t findings = 0;
  bool silenced = false;
  // Whether the message of a finding is printed: only the first one that the
  // flags do not tolerate.
  auto speaks = [&](uint32_t bit) {
    if (silenced || (flags & bit) != 0) return false;
    silenced = true;
    return true;
  };
  std::string text = packageText(candidate);

  // The branding package is never compared: it may always be replaced.
  const Package* existing = set.find(candidate.name);
  if (existing != nullptr && existing->name != "branding") {
    if (flaggedState && existing->buildTime > candidate.buildTime) {
      warning(console, "cannot install older %s: router in flagged state", text.c_str());
      findings = InstallFlag::AllowUnusable | InstallFlag::AllowConflict;
      silenced = true;
    }
    int c = compareVersions(candidate, *existing);
    if (c < 0) {
      findings |= InstallFlag::AllowDowngrade;
      if (speaks(InstallFlag::AllowDowngrade))
        warning(console, "omitting package %s: newer package %s is already installed", text.c_str(),
                packageText(*existing).c_str());
    } else if (c == 0) {
      findings |= InstallFlag::Reinstall;
      if (speaks(InstallFlag::Reinstall))
        warning(console, "omitting package %s: it is already installed", text.c_str());
    } else {
      findings |= InstallFlag::AllowUpgrade;
      if ((flags & InstallFlag::AllowDowngrade) != 0 && speaks(InstallFlag::AllowUpgrade))
        warning(console, "skipping downgrade: %s is newer than %s(installed)", text.c_str(),
                packageText(*existing).c_str());
    }
  }

  if (isBaseSystemName(candidate.name)) {
    uint32_t minimum = getMinCorvidaxVersion();
    if (candidate.version < minimum) {
      findings |= InstallFlag::AllowUnusable;
      if (speaks(InstallFlag::AllowUnusable))
        error(console, "omitting package %s: min Corvidax version is %s", text.c_str(),
              versionText(minimum));
    }
  }

  if (!candidate.architecture.empty() && candidate.architecture != set.architecture) {
    findings |= InstallFlag::AllowUnusable;
    if (speaks(InstallFlag::AllowUnusable))
      error(console, "can not install %s: it is not made for %s, but for %s", text.c_str(),
            set.architecture.c_str(), candidate.architecture.c_str());
  }

  for (const DependencyRecord& d : candidate.depends) {
    if (!findProviders(set, d, false).empty()) continue;
    findings |= InstallFlag::AllowUnusable;
    if (speaks(InstallFlag::AllowUnusable))
      error(console, "can not install %s: %s is not installed, but is required", text.c_str(),
            refText(d).c_str());
    break;  // only the first missing dependency is ever reported
  }

  if (const Package* q = findConflicting(set, candidate)) {
    findings |= InstallFlag::AllowConflict;
    if (speaks(InstallFlag::AllowConflict))
      error(console, "can not install %s: it conflicts with %s", text.c_str(), packageText(*q).c_str());
  }
  return findings;
}
