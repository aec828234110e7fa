/*
 * Carries out the scheduled actions a plan picks from the package set: disabling or uninstalling
 * the packages going, then enabling others, all staged in the manifest. Disables and enables are
 * shown from verbosity 1, uninstalls only from verbosity 2.
 */
#include "install/scheduled.h"

#include <unordered_set>

#include "db/database.h"
#include "db/ownership.h"
#include "model/version.h"
#include "resolve/actions.h"
#include "ui/console.h"

namespace {

void disablePackage(Console& console, Manifest& manifest, Package& x, int verbosity) {
  std::string text = packageText(x);
  if (verbosity >= 1) setProgress(console, "disabling " + text + "...");
  x.disabled = true;
  x.action = ScheduledAction::None;
  stageStateMarkers(manifest, x);
  if (verbosity >= 1) info(console, "disabled %s", text.c_str());
}

void uninstallPackage(Console& console, Manifest& manifest, Package& x,
                      const std::vector<const Package*>& staying, int verbosity) {
  std::string text = packageText(x);
  if (verbosity >= 2) setProgress(console, "uninstalling " + text + "...");
  removePackageFiles(x, manifest, staying);
  if (verbosity >= 2) info(console, "uninstalled %s", text.c_str());
}

}  // namespace

// False both when planning fails and when the plan has nothing going and nothing enabling.
bool applyScheduledActions(Console& console, PackageSet& set, Manifest& manifest, int verbosity) {
  ActionPlan plan;
  if (!planScheduledActions(console, set, verbosity, plan)) return false;
  bool changed = !plan.going.empty() || !plan.enabling.empty();

  // Uninstalled records leave the set by identity (two records of one name
  // do occur), all at once after the loop.
  // A file they share with a package that stays is not removed; one they
  // share only among themselves is.
  std::unordered_set<const Package*> uninstalled;
  for (Package* x : plan.going)
    if (x->action == ScheduledAction::Uninstall) uninstalled.insert(x);
  // Computed once, before any removal, so packages going together do not keep each other's shared
  // files.
  const std::vector<const Package*> staying =
      uninstalled.empty() ? std::vector<const Package*>{} : packagesStaying(set, uninstalled);
  for (Package* x : plan.going) {
    if (uninstalled.count(x) != 0) {
      uninstallPackage(console, manifest, *x, staying, verbosity);
    } else {
      disablePackage(console, manifest, *x, verbosity);
    }
  }
  // Erased only after the loop, so the pointers in plan.going stay valid while it runs.
  if (!uninstalled.empty())
    std::erase_if(set.packages, [&](const auto& p) { return uninstalled.count(p.get()) != 0; });

  // Enabling comes after the going packages are handled and removed from the set.
  enablePackages(console, manifest, plan.enabling, verbosity);
  return changed;
}

void enablePackages(Console& console, Manifest& manifest, const std::vector<Package*>& list,
                    int verbosity) {
  for (Package* p : list) {
    std::string text = packageText(*p);
    if (verbosity >= 1) setProgress(console, "enabling " + text + "...");
    p->disabled = false;
    p->action = ScheduledAction::None;
    stageStateMarkers(manifest, *p);
    if (verbosity >= 1) info(console, "enabled %s", text.c_str());
  }
}

// The first pass applies what is already scheduled, silently; once outdated packages are marked,
// the second pass applies those and reports disables and enables.
void cleanupPackages(Console& console, PackageSet& set, Manifest& manifest) {
  applyScheduledActions(console, set, manifest, 0);
  markOutdatedForCleanup(set);
  applyScheduledActions(console, set, manifest, 1);
}
