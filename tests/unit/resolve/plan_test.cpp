/*
 * Table-driven tests for the resolver's predicates and its install check. They cover version and
 * provides range matching, the conflict rules taken in order, version comparison including bundle
 * members, and lookup of providers and conflicting packages in an installed set. They also cover
 * checkInstall's findings bitmask and the one console message it leaves. Each test fills a Case
 * array, builds fresh PackageInfo records with record(), and streams a label into the failure
 * text. The CheckInstall fixture builds one installed ConsoleSet that every row shares. Each row
 * sets or clears the platform minimum variable and the flagged state before calling checkInstall,
 * then reads the messages back with takeMessages.
 */
#include "resolve/plan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "fixtures.h"

namespace {

// Builds a bare PackageInfo with only its name, version and build time set, so each case adds just
// the fields it tests. The default build time of 1000 sits below routing's 2000 in the
// CheckInstall fixture.
PackageInfo record(const std::string& name, uint32_t version = v(1), uint32_t buildTime = 1000) {
  PackageInfo p(name);
  p.version = version;
  p.buildTime = buildTime;
  return p;
}

// The rows pin versionMatch's rules: a zero bound leaves that side open, both bounds match
// inclusively, and the name must match exactly, case included, so "X" and "y" fail.
TEST(VersionMatch, RangesAreInclusiveAndZeroIsOpen) {
  struct Case {
    uint32_t version;
    DependencyRecord d;
    bool expected;
  } cases[] = {
      {v(1), dep("x"), true},          {v(9), dep("x"), true},
      {v(4), dep("x", v(5)), false},   {v(5), dep("x", v(5)), true},
      {v(5), dep("x", v(5), v(7)), true}, {v(7), dep("x", v(5), v(7)), true},
      {v(8), dep("x", v(5), v(7)), false}, {v(1), dep("y"), false},
      {v(1), dep("X"), false},
  };
  // The dependency name and version go into the failure text, so a failing row can be told apart
  // inside the loop.
  for (const Case& c : cases)
    EXPECT_EQ(versionMatch(record("x", c.version), c.d), c.expected) << c.d.name << " " << c.version;
}

// Each provides entry is treated as a range, zero meaning open, and must overlap the wanted range.
// Touching the wanted minimum or maximum counts; ending below the minimum or starting above the
// maximum does not.
TEST(ProvidesMatch, RangesOverlap) {
  struct Case {
    DependencyRecord provided;
    DependencyRecord wanted;
    bool expected;
  } cases[] = {
      {dep("cap"), dep("cap", v(5), v(7)), true},          // open entry overlaps every range
      {dep("cap", v(3), v(4)), dep("cap", v(5)), false},    // ends below the wanted minimum
      {dep("cap", v(3), v(5)), dep("cap", v(5)), true},
      {dep("cap", v(8)), dep("cap", v(5), v(7)), false},    // starts above the wanted maximum
      {dep("cap", v(7)), dep("cap", v(5), v(7)), true},
      {dep("cap", v(8)), dep("cap", v(5)), true},           // wanted range is open above
      {dep("other"), dep("cap"), false},
  };
  for (const Case& c : cases) {
    PackageInfo p = record("p");
    // The unrelated entry comes first, so a match has to be found by scanning the list and not by
    // reading its first element.
    p.provides = {dep("unrelated"), c.provided};
    EXPECT_EQ(providesMatch(p, c.wanted), c.expected)
        << c.provided.minVersion << "-" << c.provided.maxVersion;
  }
}

// Each row isolates one rule on fresh records a and b. Only a's conflicts list counts as an
// explicit conflict: b listing a yields false.
TEST(ConflictsWith, RulesInOrder) {
  struct Case {
    const char* what;
    // Mutates the freshly built a and b before conflictsWith(a, b) runs; the std::function lets
    // each row carry its own lambda.
    std::function<void(PackageInfo& a, PackageInfo& b)> setup;
    bool expected;
  } cases[] = {
      {"unrelated", [](PackageInfo&, PackageInfo&) {}, false},
      {"a lists b", [](PackageInfo& a, PackageInfo&) { a.conflicts = {dep("b")}; }, true},
      {"a lists b out of range", [](PackageInfo& a, PackageInfo&) { a.conflicts = {dep("b", v(2))}; },
       false},
      {"only b lists a", [](PackageInfo&, PackageInfo& b) { b.conflicts = {dep("a")}; }, false},
      {"placeholder a",
       [](PackageInfo& a, PackageInfo&) {
         a.conflicts = {dep("b")};
         // All-ones version and build time mark a placeholder. With one on either side, a conflict
         // that a lists is ignored.
         a.version = a.buildTime = 0xFFFFFFFFu;
       },
       false},
      {"placeholder b",
       [](PackageInfo& a, PackageInfo& b) {
         a.conflicts = {dep("b")};
         b.version = b.buildTime = 0xFFFFFFFFu;
       },
       false},
      {"b provides a, negative",
       [](PackageInfo&, PackageInfo& b) { b.provides = {dep("a", 0, 0, -1)}; }, true},
      {"b provides a, zero decides before a's conflicts",
       [](PackageInfo& a, PackageInfo& b) {
         // b provides a with a zero fourth value, and that settles the pair as false. This holds
         // even though a's conflicts name cap, which b also provides; the row "a conflicts with
         // what b provides" yields true without it.
         b.provides = {dep("a"), dep("cap")};
         a.conflicts = {dep("cap")};
       },
       false},
      {"a provides b", [](PackageInfo& a, PackageInfo&) { a.provides = {dep("b")}; }, true},
      {"a provides b, negative", [](PackageInfo& a, PackageInfo&) { a.provides = {dep("b", 0, 0, -1)}; },
       false},
      {"shared capability, a higher",
       [](PackageInfo& a, PackageInfo& b) {
         // Both provide cap. Only a strictly larger fourth value on a's side counts as a conflict:
         // 5 over 3 is true, while 3 against 3 is false.
         a.provides = {dep("cap", 0, 0, 5)};
         b.provides = {dep("cap", 0, 0, 3)};
       },
       true},
      {"shared capability, equal",
       [](PackageInfo& a, PackageInfo& b) {
         a.provides = {dep("cap", 0, 0, 3)};
         b.provides = {dep("cap", 0, 0, 3)};
       },
       false},
      {"shared capability, a lower (signed)",
       [](PackageInfo& a, PackageInfo& b) {
         // -2 against 1 is false, so the value is compared as signed; read as unsigned, -2 would
         // exceed 1.
         a.provides = {dep("cap", 0, 0, -2)};
         b.provides = {dep("cap", 0, 0, 1)};
       },
       false},
      {"a conflicts with what b provides",
       [](PackageInfo& a, PackageInfo& b) {
         a.conflicts = {dep("cap")};
         b.provides = {dep("cap")};
       },
       true},
      {"b holds a member named a", [](PackageInfo&, PackageInfo& b) { b.members = {member("a")}; }, true},
      {"a member of a conflicts with b",
       [](PackageInfo& a, PackageInfo&) {
         // A conflict carried by a member of a counts as a's own.
         auto m = member("m");
         m->conflicts = {dep("b")};
         a.members = {m};
       },
       true},
  };
  // a and b are rebuilt for every row, so no setup leaks into the next one.
  for (const Case& c : cases) {
    PackageInfo a = record("a");
    PackageInfo b = record("b");
    c.setup(a, b);
    EXPECT_EQ(conflictsWith(a, b), c.expected) << c.what;
  }
}

// compareVersions gives 1, -1 or 0: version first, build time on a tie, and 0 for unrelated names.
// A bundle is compared through its member named like the other package.
TEST(CompareVersions, VersionThenBuildThroughBundleMembers) {
  // The bundle's own version and build time of 5000 are not what decides. Its member b is only at
  // v(3), so the bundle loses to b at v(4) and the result is -1.
  PackageInfo bundle = record("bundle", v(9), 5000);
  bundle.members = {member("a", v(2)), member("b", v(3))};
  struct Case {
    PackageInfo a, b;
    int expected;
  } cases[] = {
      {record("a", v(2)), record("a", v(1)), 1},
      {record("a", v(1)), record("a", v(2)), -1},
      {record("a", v(1), 2000), record("a", v(1), 1000), 1},
      {record("a", v(1), 1000), record("a", v(1), 2000), -1},
      {record("a"), record("a"), 0},
      {record("a"), record("b", v(9)), 0},  // unrelated
      {bundle, record("a", v(1)), 1},       // member a-2.0 against a-1.0
      {record("a", v(1)), bundle, -1},
      {bundle, record("b", v(4)), -1},
      {record("b", v(4)), bundle, 1},
      {bundle, record("c"), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a.name << " vs " << c.b.name;
}

// Providers come back in the set's own order: a package named like the dependency, then those
// whose provides overlap it. The bool decides whether disabled ones are kept.
TEST(FindProviders, SetOrderWithoutPlaceholdersAndOptionallyDisabled) {
  ConsoleSet set;
  add(set, "cap");
  add(set, "other");
  Package& disabled = add(set, "alt");
  disabled.provides = {dep("cap")};
  disabled.disabled = true;
  // A second cap with all-ones version and build time is a placeholder, and it is never listed in
  // either mode.
  Package& ghost = add(set, "cap");
  ghost.version = ghost.buildTime = 0xFFFFFFFFu;
  Package& third = add(set, "third");
  third.provides = {dep("cap", v(2))};

  // Each name is followed by a space, which is why the expected strings end in one.
  auto names = [](const std::vector<Package*>& list) {
    std::string text;
    for (const Package* p : list) text += p->name + " ";
    return text;
  };
  EXPECT_EQ(names(findProviders(set, dep("cap"), true)), "cap alt third ");
  EXPECT_EQ(names(findProviders(set, dep("cap"), false)), "cap third ");
  // With a raised minimum the plain cap drops out, while third's entry, which starts at that same
  // minimum, still overlaps.
  EXPECT_EQ(names(findProviders(set, dep("cap", v(2)), false)), "third ");
}

// Installed packages are scanned in order and disabled ones are skipped. The first whose conflicts
// match the candidate is returned, or nullptr if none does.
TEST(FindConflicting, FirstEnabledInstalledPackageOnly) {
  ConsoleSet set;
  Package& off = add(set, "off");
  off.conflicts = {dep("new")};
  off.disabled = true;
  add(set, "plain");
  Package& first = add(set, "first");
  first.conflicts = {dep("new")};
  Package& second = add(set, "second");
  second.conflicts = {dep("new")};
  // off matches first but is disabled, and second also matches. Getting first back shows both the
  // skip and the stop at the first match.
  EXPECT_EQ(findConflicting(set, record("new")), &first);

  // The candidate's own conflicts list is not consulted.
  PackageInfo candidate = record("other");
  candidate.conflicts = {dep("plain")};
  EXPECT_EQ(findConflicting(set, candidate), nullptr);
}

// One row of the checkInstall table: how to change the default candidate, the flags, the flagged
// state, the platform minimum (nullptr unsets it), the expected findings and the expected
// messages.
struct CheckCase {
  const char* what;
  std::function<void(PackageInfo&)> candidate;  // starts as ntp-1.0, arch i386, depends system
  uint32_t flags;
  bool flagged;
  const char* minVersion;  // the platform's base-system minimum
  // Bitmask of every finding, including tolerated ones. In "older version allowed" the 0x02 bit
  // stays set, yet no message is written.
  uint32_t findings;
  // No row expects more than one message; "earlier message silences later ones" shows later
  // findings staying quiet.
  std::vector<std::string> messages;
};

// One installed set serves every row: base system, routing built at 2000, branding, a disabled
// dhcp-client provider, a placeholder, and two packages with conflicts, one of them disabled.
class CheckInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    set.architecture = "i386";
    add(set, "system", makeVersion(6, 45, 'f', 0));
    Package& routing = add(set, "routing", v(2));
    routing.buildTime = 2000;
    add(set, "branding", v(5)).buildTime = 9000;
    Package& dhcp = add(set, "dhcp");
    dhcp.disabled = true;
    dhcp.provides = {dep("dhcp-client")};
    Package& ghost = add(set, "ghost");
    ghost.version = ghost.buildTime = 0xFFFFFFFFu;
    // wireless is the enabled package whose conflict produces the "conflicts with wireless-1.0"
    // findings for an oldwifi candidate.
    add(set, "wireless").conflicts = {dep("oldwifi")};
    // offwifi names ntp, the default candidate, but is disabled, so the fresh-package row expects
    // findings 0.
    Package& off = add(set, "offwifi");
    off.conflicts = {dep("ntp")};
    off.disabled = true;
  }
  // Clears the variable so it cannot outlive the test.
  void TearDown() override { unsetenv("INSTALLER_PLATFORM_MIN_VERSION"); }

  ConsoleSet set;
};

// Rows vary one thing from an ntp candidate that installs with no findings. The flags column
// decides which findings are tolerated; the message column holds the one text left behind.
TEST_F(CheckInstall, FindingsAndTheOneMessage) {
  const uint32_t all = 0xFFFFFFFFu;
  const CheckCase cases[] = {
      {"fresh package", [](PackageInfo&) {}, 0x01, false, nullptr, 0, {}},
      {"upgrade", [](PackageInfo& c) { c.name = "routing"; c.version = v(3); }, 0x01, false, nullptr, 0x01,
       {}},
      {"upgrade refused on a downgrade-only request",
       [](PackageInfo& c) { c.name = "routing"; c.version = v(3); }, 0x02, false, nullptr, 0x01,
       {"WARNING: skipping downgrade: routing-3.0 is newer than routing-2.0(installed)"}},
      {"older version", [](PackageInfo& c) { c.name = "routing"; }, 0x01, false, nullptr, 0x02,
       {"WARNING: omitting package routing-1.0: newer package routing-2.0 is already installed"}},
      {"older version allowed", [](PackageInfo& c) { c.name = "routing"; }, 0x03, false, nullptr, 0x02, {}},
      {"same version, older build",
       [](PackageInfo& c) { c.name = "routing"; c.version = v(2); c.buildTime = 1999; }, 0x01, false,
       nullptr, 0x02,
       {"WARNING: omitting package routing-2.0: newer package routing-2.0 is already installed"}},
      {"same package", [](PackageInfo& c) { c.name = "routing"; c.version = v(2); c.buildTime = 2000; },
       0x01, false, nullptr, 0x20, {"WARNING: omitting package routing-2.0: it is already installed"}},
      {"same package, reinstall",
       [](PackageInfo& c) { c.name = "routing"; c.version = v(2); c.buildTime = 2000; }, 0x21, false,
       nullptr, 0x20, {}},
      {"flagged state, older build, every flag",
       [](PackageInfo& c) {
         // Build 1500 is below routing's 2000, and the flagged-state refusal is the message even
         // with every flag passed. The "newer build" row at 2500 passes with only 0x01.
         c.name = "routing";
         c.version = v(3);
         c.buildTime = 1500;
         c.depends.push_back(dep("missing"));
       },
       all, true, nullptr, 0x19, {"WARNING: cannot install older routing-3.0: router in flagged state"}},
      {"flagged state, newer build", [](PackageInfo& c) { c.name = "routing"; c.version = v(3); c.buildTime = 2500; },
       0x01, true, nullptr, 0x01, {}},
      {"branding is never compared", [](PackageInfo& c) { c.name = "branding"; c.buildTime = 1; }, 0x01, true,
       nullptr, 0, {}},
      {"system below the minimum", [](PackageInfo& c) { c.name = "system"; c.version = v(7); }, 0x01, false,
       "0x08000000", 0x09, {"ERROR: omitting package system-7.0: min Corvidax version is 8.0"}},
      {"corvidax prefix alone", [](PackageInfo& c) { c.name = "corvidax"; }, 0x01, false, "0x08000000", 0x08,
       {"ERROR: omitting package corvidax-1.0: min Corvidax version is 8.0"}},
      {"corvidax prefix and more", [](PackageInfo& c) { c.name = "corvidax-x86"; }, 0x08, false,
       "0x08000000", 0x08, {}},
      {"shorter beginning is not base system", [](PackageInfo& c) { c.name = "corvida"; }, 0x01, false,
       "0x08000000", 0, {}},
      {"capital letter is not base system", [](PackageInfo& c) { c.name = "Corvidax"; }, 0x01, false,
       "0x08000000", 0, {}},
      {"other architecture", [](PackageInfo& c) { c.architecture = "mipsbe"; }, 0x01, false, nullptr, 0x08,
       {"ERROR: can not install ntp-1.0: it is not made for i386, but for mipsbe"}},
      {"no architecture", [](PackageInfo& c) { c.architecture.clear(); }, 0x01, false, nullptr, 0, {}},
      {"first missing dependency only",
       [](PackageInfo& c) { c.depends = {dep("system"), dep("gps", v(2)), dep("lcd")}; }, 0x01, false, nullptr,
       0x08, {"ERROR: can not install ntp-1.0: gps-2.0 is not installed, but is required"}},
      {"dependency met only by a disabled package", [](PackageInfo& c) { c.depends = {dep("dhcp-client")}; },
       0x01, false, nullptr, 0x08, {"ERROR: can not install ntp-1.0: dhcp-client is not installed, but is required"}},
      {"placeholder satisfies nothing", [](PackageInfo& c) { c.depends = {dep("ghost")}; }, 0x01, false,
       nullptr, 0x08, {"ERROR: can not install ntp-1.0: ghost is not installed, but is required"}},
      {"installed package conflicts", [](PackageInfo& c) { c.name = "oldwifi"; }, 0x01, false, nullptr, 0x10,
       {"ERROR: can not install oldwifi-1.0: it conflicts with wireless-1.0"}},
      {"conflict tolerated", [](PackageInfo& c) { c.name = "oldwifi"; }, 0x11, false, nullptr, 0x10, {}},
      {"earlier message silences later ones",
       [](PackageInfo& c) {
         // Already installed, wrong architecture and a missing dependency at once. 0x28 joins the
         // 0x20 of "same package" and the 0x08 of the architecture and dependency rows, yet only
         // the already-installed warning is kept.
         c.name = "routing";
         c.version = v(2);
         c.buildTime = 2000;
         c.architecture = "arm";
         c.depends = {dep("lcd")};
       },
       0x01, false, nullptr, 0x28, {"WARNING: omitting package routing-2.0: it is already installed"}},
      {"tolerated finding lets the next one speak",
       [](PackageInfo& c) { c.architecture = "arm"; c.depends = {dep("lcd")}; c.name = "oldwifi"; }, 0x09,
       false, nullptr, 0x18, {"ERROR: can not install oldwifi-1.0: it conflicts with wireless-1.0"}},
  };
  for (const CheckCase& c : cases) {
    // Holds the flagged state for this row only; it is destroyed at the end of each iteration.
    FlaggedScope flagged(c.flagged);
    // Set or cleared on every row, so one row's minimum cannot carry into the next.
    if (c.minVersion != nullptr)
      setenv("INSTALLER_PLATFORM_MIN_VERSION", c.minVersion, 1);
    else
      unsetenv("INSTALLER_PLATFORM_MIN_VERSION");
    // Default candidate: ntp, built for the set's architecture, depending only on the installed
    // system.
    PackageInfo candidate = record("ntp");
    candidate.architecture = "i386";
    candidate.depends = {dep("system")};
    c.candidate(candidate);
    EXPECT_EQ(checkInstall(set, set, candidate, c.flags), c.findings) << c.what;
    // Messages are read after the check, so the expected vector holds everything this row wrote.
    EXPECT_EQ(takeMessages(set), c.messages) << c.what;
  }
}

}  // namespace
