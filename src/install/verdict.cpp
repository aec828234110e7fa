/*
 * Turns the install-plan checks on one package into a verdict: which findings refuse it, and
 * whether it goes in disabled, with the user's recorded state applied first and a conflict able to
 * override it.
 */
#include "install/verdict.h"

#include "resolve/install_flags.h"
#include "resolve/plan.h"

PackageVerdict judgePackage(Console& console, const PackageSet& set, const PackageInfo& package,
                            uint32_t flags, const UserStates& userStates, bool member) {
  PackageVerdict verdict;
  // A bundle member is checked with every flag bit set; any other package gets the run's flags
  // plus AllowConflict, so a conflict is reported instead of refused.
  verdict.findings = member ? checkInstall(console, set, package, 0xFFFFFFFFu)
                            : checkInstall(console, set, package, flags | InstallFlag::AllowConflict);
  auto state = userStates.find(package.name);
  if (state != userStates.end()) {
    verdict.disabled = state->second;
    verdict.userSet = true;
  }
  // Runs after the user's state, so a conflict disables the package even when the user chose it
  // enabled.
  if (verdict.findings & InstallFlag::AllowConflict) {
    verdict.disabled = true;  // a conflicting package is installed disabled
    verdict.findings &= ~InstallFlag::AllowConflict;
  }
  // Reinstall refuses even when the run allows it: with flags = Reinstall and findings =
  // Reinstall, refusing is Reinstall.
  verdict.refusing = verdict.findings & (~flags | InstallFlag::Reinstall);
  return verdict;
}
