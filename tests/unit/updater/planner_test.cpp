#include "updater/planner.h"

#include <gtest/gtest.h>

#include <memory>

#include "model/version.h"
#include "resolve/install_flags.h"
#include "resolve/ordering.h"

namespace {

constexpr uint32_t v(unsigned major, unsigned minor) { return makeVersion(major, minor, 'f', 0); }

const RunRules kRules{InstallFlag::AllowUpgrade, kNoMinimum};

std::unique_ptr<Package> installed(const std::string& name, uint32_t version,
                                   std::vector<DependencyRecord> depends = {}, const std::string& bundle = {}) {
  auto p = std::make_unique<Package>(name);
  p->version = version;
  p->buildTime = 1;
  p->architecture = "i386";
  p->depends = std::move(depends);
  if (!bundle.empty()) p->bundle = {bundle, v(7, 1), v(7, 1), 0};
  return p;
}

std::shared_ptr<PackageInfo> member(const std::string& name, uint32_t version,
                                    std::vector<DependencyRecord> depends = {}) {
  auto m = std::make_shared<PackageInfo>(name);
  m->version = version;
  m->buildTime = 2;
  m->architecture = "i386";
  m->depends = std::move(depends);
  return m;
}

IndexEntry entry(const std::string& name, uint32_t version, std::vector<DependencyRecord> depends = {},
                 std::vector<DependencyRecord> conflicts = {}) {
  IndexEntry e;
  e.name = name;
  e.version = version;
  e.buildTime = 2;
  e.architecture = "i386";
  e.depends = std::move(depends);
  e.conflicts = std::move(conflicts);
  e.fileName = name + "-" + versionText(version) + ".vpk";
  e.fileSize = 1000;
  return e;
}

IndexEntry bundle(const std::string& name, uint32_t version, std::vector<std::shared_ptr<PackageInfo>> members) {
  IndexEntry e = entry(name, version);
  e.isBundle = true;
  e.imageOnly = true;
  e.members = std::move(members);
  return e;
}

// One line per planned file, held package and refusal.
std::string describe(const UpdatePlan& plan) {
  std::string text;
  for (const PlannedFile& f : plan.files) {
    text += f.entry->fileName;
    if (!f.replaces.empty()) text += " replaces " + f.replaces;
    if (f.reason == PlanReason::Named) text += " named";
    if (f.reason == PlanReason::Needed) text += " needed by " + f.neededBy;
    text += "\n";
  }
  for (const HeldPackage& h : plan.held) text += "keep " + h.installed + " (" + h.newest + "): " + h.why + "\n";
  for (const std::string& r : plan.refused) text += "refused " + r + "\n";
  return text;
}

TEST(Planner, BundlesAsTheRunTakesThem) {
  PackageSet set;
  set.architecture = "i386";
  set.append(installed("system", v(7, 0)));
  set.append(installed("wind", v(7, 1), {{"system", 0, 0, 0}}, "fleet"));
  auto fleet = installed("fleet", v(7, 1));
  fleet->isBundle = true;
  set.append(std::move(fleet));

  // A newer bundle upgrades its installed members (checked by its header
  // alone, as the run checks it), a new one comes with its members, which
  // meet each other's needs in their order; one whose member needs a later
  // member is refused, as the run refuses it.
  std::vector<IndexEntry> entries = {
      bundle("fleet", v(7, 2), {member("wind", v(7, 2), {{"system", 0, 0, 0}})}),
      bundle("rig", v(1, 0), {member("mast", v(1, 0)), member("boom", v(1, 0), {{"mast", 0, 0, 0}})}),
      bundle("yard", v(1, 0), {member("crane", v(1, 0), {{"dock", 0, 0, 0}}), member("dock", v(1, 0))})};
  EXPECT_EQ(describe(planUpdate(set, entries, {"rig", "yard"}, kRules)),
            "fleet-7.2.vpk replaces fleet-7.1\n"
            "rig-1.0.vpk named\n"
            "refused yard: can not install crane-1.0: dock is not installed, but is required (the bundle yard-1.0 "
            "fails with it)\n");
}

TEST(Planner, NeverPlansTwoPackagesThatConflictOrWhatTheIndexLacks) {
  PackageSet set;
  set.architecture = "i386";
  set.append(installed("system", v(7, 0)));
  std::vector<IndexEntry> entries = {entry("anchor", v(1, 0)), entry("kite", v(1, 0), {}, {{"anchor", 0, 0, 0}})};
  EXPECT_EQ(describe(planUpdate(set, entries, {"anchor", "kite", "storm"}, kRules)),
            "anchor-1.0.vpk named\n"
            "refused kite: kite-1.0 conflicts with anchor-1.0 of the same run\n"
            "refused storm: no package of that name in the index for this machine\n");
}

TEST(Planner, WaitsWithWhatNeedsAPackageThatComesWithOthers) {
  PackageSet set;
  set.architecture = "i386";
  set.append(installed("system", v(7, 0)));
  // kite needs the new wind, which needs the new system: were all three in
  // the folder, the run could take kite before wind.
  std::vector<IndexEntry> entries = {entry("kite", v(1, 0), {{"wind", v(2, 0), 0, 0}}),
                                     entry("system", v(7, 1)),
                                     entry("wind", v(2, 0), {{"system", v(7, 1), 0, 0}})};
  EXPECT_EQ(describe(planUpdate(set, entries, {"kite"}, kRules)),
            "system-7.1.vpk replaces system-7.0 needed by wind-2.0\n"
            "refused kite: kite-1.0 needs wind-2.0, which the run may install after it: it follows in a "
            "later round (this run brings what it needs first)\n");

  // New all the way down: what the installed packages suffice for comes
  // now, and each round brings the named one closer.
  entries = {entry("kite", v(1, 0), {{"wind", 0, 0, 0}}), entry("storm", v(1, 0), {{"system", 0, 0, 0}}),
             entry("wind", v(1, 0), {{"storm", 0, 0, 0}})};
  EXPECT_EQ(describe(planUpdate(set, entries, {"kite"}, kRules)),
            "storm-1.0.vpk needed by wind-1.0\n"
            "refused kite: kite-1.0 needs wind-1.0, which the run may install after it: it follows in a "
            "later round (this run brings what it needs first)\n");
  set.append(installed("storm", v(1, 0), {{"system", 0, 0, 0}}));
  set.packages.back()->buildTime = 2;
  EXPECT_EQ(describe(planUpdate(set, entries, {"kite"}, kRules)),
            "wind-1.0.vpk needed by kite-1.0\n"
            "kite-1.0.vpk named\n");
}

TEST(Planner, FilterKeepsWhatThePlanCanUse) {
  PackageSet set;
  set.architecture = "i386";
  set.append(installed("kite", v(1, 0)));
  PlanFilter filter(set, {"gust"});
  IndexEntry kite = entry("kite", v(1, 1), {{"wind", 0, 0, 0}});
  IndexEntry gust = entry("gust", v(1, 0), {{"sail", 0, 0, 0}});
  IndexEntry foreign = entry("kite", v(1, 2));
  foreign.architecture = "mipsbe";
  IndexEntry unrecorded = entry("kite", v(1, 3));
  unrecorded.unrecorded = true;
  IndexEntry wind = entry("wind", v(1, 0), {{"storm", 0, 0, 0}});
  IndexEntry sails = entry("sails", v(1, 0));
  sails.provides = {{"sail", 0, 0, 0}};
  IndexEntry storm = entry("storm", v(1, 0));
  IndexEntry fleet = bundle("fleet", v(1, 0), {member("kite", v(1, 4))});
  IndexEntry other = entry("other", v(1, 0));
  const std::vector<const IndexEntry*> all = {&kite, &gust, &foreign, &unrecorded, &wind, &sails, &storm, &fleet, &other};
  // Each pass keeps what relates to the targets and provides what the last
  // pass's entries need, until nothing new is needed.
  std::vector<std::string> passes;
  for (int pass = 0; pass < 5; ++pass) {
    std::vector<IndexEntry> kept;
    std::string names;
    for (const IndexEntry* e : all)
      if (filter.keeps(*e)) {
        kept.push_back(*e);
        names += " " + e->fileName;
      }
    passes.push_back(names);
    if (!filter.learnNeeds(kept)) break;
  }
  EXPECT_EQ(passes, (std::vector<std::string>{
                        " kite-1.1.vpk gust-1.0.vpk fleet-1.0.vpk",
                        " kite-1.1.vpk gust-1.0.vpk wind-1.0.vpk sails-1.0.vpk fleet-1.0.vpk",
                        " kite-1.1.vpk gust-1.0.vpk wind-1.0.vpk sails-1.0.vpk storm-1.0.vpk fleet-1.0.vpk"}));
}

}  // namespace
