/*
 * Tests selectAndOrder, providerState and keepDependencies. referenceSelectAndOrder spells out
 * selection as a walk over every pair. A candidate is dropped below the minimum, or in flagged
 * state when another has a later build. It is also dropped when a related candidate wins on
 * version, or ties with it unless only the candidate itself is a bundle. Survivors are then placed
 * one by one, right after the last placed candidate they depend on or that conflicts with them,
 * else at the front. Random and long seeded lists must match this walk in order and messages.
 */
#include "resolve/ordering.h"

#include <gtest/gtest.h>

#include <random>

#include "fixtures.h"
#include "ui/console.h"

namespace {

// Records get build time 1000 by default, so only the flagged-state test varies it.
std::unique_ptr<PackageInfo> candidate(const std::string& name, uint32_t version = v(1),
                                       uint32_t buildTime = 1000) {
  auto p = std::make_unique<PackageInfo>(name);
  p->version = version;
  p->buildTime = buildTime;
  return p;
}

// Renders candidates as name-version joined by spaces, for example "x-3.0".
std::string names(const std::vector<PackageInfo*>& list) {
  std::string text;
  for (const PackageInfo* p : list) text += (text.empty() ? "" : " ") + p->name + "-" + versionText(p->version);
  return text;
}

struct Selected {
  std::string order;
  std::vector<std::string> messages;
};

// selectAndOrder edits list in place, so the order read afterwards is the selection. The records
// stay owned by the caller.
Selected select(std::vector<std::unique_ptr<PackageInfo>>& records, uint32_t minimum, bool verbose) {
  ConsoleSet set;
  std::vector<PackageInfo*> list;
  for (auto& r : records) list.push_back(r.get());
  selectAndOrder(set, list, minimum, verbose);
  return {names(list), takeMessages(set)};
}

TEST(SelectAndOrder, SelectionExamples) {
  auto three = [](unsigned a, unsigned b, unsigned c) {
    std::vector<std::unique_ptr<PackageInfo>> r;
    r.push_back(candidate("x", v(a)));
    r.push_back(candidate("x", v(b)));
    r.push_back(candidate("x", v(c)));
    return r;
  };
  {
    auto r = three(1, 2, 3);
    Selected run = select(r, kNoMinimum, true);
    EXPECT_EQ(run.order, "x-3.0");
    EXPECT_EQ(run.messages, (std::vector<std::string>{
                                "WARNING: omitting package x-1.0: newer package is already provided",
                                "WARNING: omitting package x-2.0: newer package is already provided"}));
    // Without verbose, the superseding warnings are not printed.
    EXPECT_EQ(select(r, kNoMinimum, false).messages, std::vector<std::string>{});
  }
  {
    // The candidate below the minimum is dropped itself and supersedes
    // nothing: the oldest allowed one survives.
    auto r = three(1, 2, 3);
    // Trace: x-1.0 is below the minimum and dropped with a warning. For x-2.0, x-1.0 is skipped
    // and comparing x-3.0 gives +1 times -1, so x-2.0 stays. For x-3.0, x-2.0 gives -1 times -1 =
    // +1, so x-3.0 is dropped as older-provided.
    Selected run = select(r, v(2), false);
    EXPECT_EQ(run.order, "x-2.0");
    // The below-minimum warning is printed even when verbose is false.
    EXPECT_EQ(run.messages, std::vector<std::string>{"WARNING: ommitting package x-1.0: not allowed"});
    EXPECT_EQ(select(r, v(2), true).messages,
              (std::vector<std::string>{"WARNING: ommitting package x-1.0: not allowed",
                                        "WARNING: omitting package x-3.0: older package is already provided"}));
  }
  {
    auto r = three(2, 3, 4);
    EXPECT_EQ(select(r, v(2), false).order, "x-2.0");
  }
  {
    // Two identical single packages drop each other.
    auto r = three(1, 1, 1);
    // Two equal x-1.0 drop each other, leaving an empty order.
    r.pop_back();
    EXPECT_EQ(select(r, kNoMinimum, true).order, "");
  }
}

TEST(SelectAndOrder, BundleBeatsItsEqualMemberButNotANewerOne) {
  // The expectations show that a is compared with the bundle through its member a-1.0, not the
  // bundle's 7.0. An equal a-1.0 is dropped silently and the bundle stays; a-2.0 wins and the
  // bundle is dropped with one warning.
  for (unsigned single : {1u, 2u}) {
    std::vector<std::unique_ptr<PackageInfo>> r;
    r.push_back(candidate("a", v(single)));
    r.push_back(candidate("bundle", v(7)));
    r[1]->isBundle = true;
    r[1]->members = {member("a", v(1)), member("b")};
    Selected run = select(r, kNoMinimum, true);
    EXPECT_EQ(run.order, single == 1 ? "bundle-7.0" : "a-2.0");
    EXPECT_EQ(run.messages.size(), single == 1 ? 0u : 1u) << run.order;
  }
}

TEST(SelectAndOrder, FlaggedStateKeepsOnlyTheLatestBuilds) {
  // Trace: a (100) and c (200) each see a later build (300) and are dropped. b and d tie at 300
  // and stay, and being unrelated, d goes in front of b.
  FlaggedScope flagged(true);
  std::vector<std::unique_ptr<PackageInfo>> r;
  r.push_back(candidate("a", v(1), 100));
  r.push_back(candidate("b", v(1), 300));
  r.push_back(candidate("c", v(1), 200));
  r.push_back(candidate("d", v(1), 300));
  Selected run = select(r, kNoMinimum, true);
  EXPECT_EQ(run.order, "d-1.0 b-1.0");
  EXPECT_EQ(run.messages,
            (std::vector<std::string>{"WARNING: ommiting older package a-1.0: router in flagged state",
                                      "WARNING: ommiting older package c-1.0: router in flagged state"}));
}

TEST(SelectAndOrder, OrderingExamples) {
  struct Case {
    const char* what;
    std::vector<const char*> input;
    std::function<void(std::vector<std::unique_ptr<PackageInfo>>&)> relate;
    const char* expected;
  } cases[] = {
      {"unrelated go to the front", {"a", "b", "c"}, [](auto&) {}, "c-1.0 b-1.0 a-1.0"},
      {"dependency placed first", {"a", "b"}, [](auto& r) { r[0]->depends = {dep("b")}; }, "b-1.0 a-1.0"},
      {"dependency already in front", {"b", "a"}, [](auto& r) { r[1]->depends = {dep("b")}; }, "b-1.0 a-1.0"},
      {"through a provided name", {"b", "a"}, [](auto& r) { r[0]->provides = {dep("cap")}; r[1]->depends = {dep("cap")}; },
       "b-1.0 a-1.0"},
      {"placed after what conflicts with it", {"q", "p"}, [](auto& r) { r[0]->conflicts = {dep("p")}; },
       "q-1.0 p-1.0"},
      {"own conflicts do not order", {"q", "p"}, [](auto& r) { r[1]->conflicts = {dep("q")}; }, "p-1.0 q-1.0"},
      {"Q, R, N", {"q", "r", "n"},
       [](auto& r) {
         // Trace: q goes first. r depends on n, not yet placed, so it goes to the front. n goes
         // after q. r therefore ends before the n it depends on.
         r[2]->depends = {dep("q")};
         r[1]->depends = {dep("n")};
       },
       "r-1.0 q-1.0 n-1.0"},
      {"after the last of several", {"a", "b", "c"},
       [](auto& r) { r[2]->depends = {dep("a"), dep("b")}; }, "b-1.0 a-1.0 c-1.0"},
      {"depending on a bundle's member", {"bundle", "c"},
       [](auto& r) {
         r[0]->members = {member("m")};
         r[1]->depends = {dep("m")};
       },
       "bundle-1.0 c-1.0"},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<PackageInfo>> r;
    for (const char* name : c.input) r.push_back(candidate(name));
    c.relate(r);
    EXPECT_EQ(select(r, kNoMinimum, false).order, c.expected) << c.what;
  }
}

// selectAndOrder as a plain walk over every pair, for comparison.
std::vector<PackageInfo*> referenceSelectAndOrder(ConsoleSet& set, const std::vector<PackageInfo*>& list,
                                                  uint32_t minimum, bool verbose) {
  // A minimum reverses the comparison below, so the oldest allowed version wins instead of the
  // newest.
  bool withMinimum = minimum != kNoMinimum;
  std::vector<PackageInfo*> kept;
  for (PackageInfo* x : list) {
    bool dropped = false;
    if (withMinimum && x->version < minimum) {
      warning(set, "ommitting package %s: not allowed", packageText(*x).c_str());
      continue;
    }
    for (PackageInfo* y : list) {
      if (y == x) continue;
      // In flagged state this check comes before the relation check, so a later build of any other
      // candidate drops x.
      if (flaggedState && y->buildTime > x->buildTime) {
        if (verbose) warning(set, "ommiting older package %s: router in flagged state", packageText(*x).c_str());
        dropped = true;
        break;
      }
      if (!isRelated(*x, y->name) && !isRelated(*y, x->name)) continue;
      // A candidate below the minimum is dropped itself and supersedes nothing.
      if (withMinimum && y->version < minimum) continue;
      int c = compareVersions(*y, *x) * (withMinimum ? -1 : 1);
      if (c < 0) continue;
      if (c > 0) {
        if (verbose)
          warning(set, withMinimum ? "omitting package %s: older package is already provided"
                                   : "omitting package %s: newer package is already provided",
                  packageText(*x).c_str());
        dropped = true;
        break;
      }
      // On equal versions, only a bundle facing a non-bundle survives; two bundles or two
      // non-bundles drop each other.
      if (x->isBundle && !y->isBundle) continue;
      dropped = true;
      break;
    }
    if (!dropped) kept.push_back(x);
  }
  std::vector<PackageInfo*> result;
  for (PackageInfo* p : kept) {
    size_t at = 0;
    // Scanning back from the end finds the last placed candidate this one has to follow.
    for (size_t k = result.size(); k-- > 0;)
      if (dependsOn(*p, *result[k]) || conflictsWith(*result[k], *p)) {
        at = k + 1;
        break;
      }
    result.insert(result.begin() + static_cast<std::ptrdiff_t>(at), p);
  }
  return result;
}

// Random candidate lists over a small pool of names, so that names, provides,
// conflicts, dependencies and bundle members meet often.
TEST(SelectAndOrder, AgreesWithThePairwiseWalk) {
  std::mt19937 random(12345);
  const char* pool[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  auto entry = [&]() {
    unsigned low = pick(3);
    // Entries have minimum 0, 1.0 or 2.0, maximum 0 or 2.0, and priority from -2 to 2, so version
    // ranges and provider priorities vary.
    return dep(pool[pick(8)], low == 0 ? 0 : v(low), pick(3) == 0 ? v(2) : 0, static_cast<int32_t>(pick(5)) - 2);
  };
  auto fill = [&](PackageInfo& p) {
    p.version = v(1 + pick(3));
    p.buildTime = 100 * (1 + pick(3));
    for (unsigned k = pick(3); k > 0; --k) p.depends.push_back(entry());
    for (unsigned k = pick(2); k > 0; --k) p.provides.push_back(entry());
    if (pick(4) == 0) p.conflicts.push_back(entry());
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<std::unique_ptr<PackageInfo>> records;
    for (unsigned k = 1 + pick(12); k > 0; --k) {
      records.push_back(std::make_unique<PackageInfo>(pool[pick(8)]));
      fill(*records.back());
      if (pick(5) == 0) {
        records.back()->isBundle = true;
        for (unsigned m = 1 + pick(2); m > 0; --m) {
          auto rec = std::make_shared<PackageInfo>(pool[pick(8)]);
          fill(*rec);
          records.back()->members.push_back(rec);
        }
      }
    }
    // Flagged state applies in every fifth round and a minimum in every third. The scope restores
    // the flag at the end of each round.
    FlaggedScope flagged(round % 5 == 0);
    uint32_t minimum = round % 3 == 0 ? v(2) : kNoMinimum;
    std::vector<PackageInfo*> list;
    for (auto& r : records) list.push_back(r.get());

    ConsoleSet expectedSet, actualSet;
    std::vector<PackageInfo*> expected = referenceSelectAndOrder(expectedSet, list, minimum, true);
    // Both runs start from the same list, and the warnings must match in content and order.
    std::vector<PackageInfo*> actual = list;
    selectAndOrder(actualSet, actual, minimum, true);
    ASSERT_EQ(actual, expected) << "round " << round << ": " << names(list);
    ASSERT_EQ(actualSet.messageLog, expectedSet.messageLog) << "round " << round;
  }
}

// Long lists where insertions keep landing in the same places (at the front,
// right after one of the first few candidates), so that the ordering has to make room
// between placed candidates many times over.
TEST(SelectAndOrder, LongListsAgreeWithThePairwiseWalk) {
  std::mt19937 random(4242);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  for (int round = 0; round < 3; ++round) {
    const unsigned n = 1500;
    std::vector<std::unique_ptr<PackageInfo>> records;
    for (unsigned i = 0; i < n; ++i) {
      records.push_back(candidate("n" + std::to_string(i)));
      PackageInfo& p = *records.back();
      // The first candidate and about two in five of the others have no relation, so they go to
      // the front.
      if (i == 0 || pick(5) < 2) continue;  // unrelated: to the front
      // Up to three relations, to one of the first few candidates (where
      // insertions pile up) or to any earlier one; which of them is placed
      // last decides where this one goes.
      for (unsigned k = 1 + pick(3); k > 0; --k) {
        std::string other = "n" + std::to_string(pick(2) == 0 ? pick(std::min(i, 8u)) : pick(i));
        // A quarter of the relations are a conflict added to the earlier candidate. This puts this
        // one after it, just as a dependency would.
        if (pick(4) == 0)
          records[std::stoul(other.substr(1))]->conflicts.push_back(dep(p.name));
        else
          p.depends.push_back(dep(other));
      }
    }
    std::vector<PackageInfo*> list;
    for (auto& r : records) list.push_back(r.get());
    ConsoleSet expectedSet, actualSet;
    std::vector<PackageInfo*> expected = referenceSelectAndOrder(expectedSet, list, kNoMinimum, false);
    std::vector<PackageInfo*> actual = list;
    selectAndOrder(actualSet, actual, kNoMinimum, false);
    // The names are distinct and the versions equal, so nothing is dropped and only the placement
    // is compared.
    ASSERT_EQ(actual.size(), n);
    ASSERT_EQ(actual, expected) << "round " << round;
  }
}

// In these cases, a provider that will be enabled makes the state Satisfied wherever it stands in
// the list. A present but disabled or disabling provider, or a disabled one scheduled for
// uninstall, gives Rescuable. An empty list, or only an enabled provider being uninstalled, gives
// Missing.
TEST(ProviderState, FirstSatisfyingProviderWins) {
  using A = ScheduledAction;
  struct P {
    bool disabled;
    A action;
  };
  struct Case {
    std::vector<P> providers;
    ProviderState expected;
  } cases[] = {
      {{}, ProviderState::Missing},
      {{{false, A::None}}, ProviderState::Satisfied},
      {{{true, A::Enable}}, ProviderState::Satisfied},
      {{{false, A::Enable}}, ProviderState::Satisfied},  // enabled and asked to stay so
      {{{false, A::Disable}}, ProviderState::Rescuable},
      {{{true, A::None}}, ProviderState::Rescuable},
      {{{true, A::Uninstall}}, ProviderState::Rescuable},
      {{{false, A::Uninstall}}, ProviderState::Missing},
      {{{false, A::Uninstall}, {true, A::Disable}}, ProviderState::Rescuable},
      {{{true, A::Disable}, {false, A::None}}, ProviderState::Satisfied},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<Package>> owned;
    std::vector<Package*> list;
    for (const P& p : c.providers) {
      owned.push_back(std::make_unique<Package>("p"));
      owned.back()->disabled = p.disabled;
      owned.back()->action = p.action;
      list.push_back(owned.back().get());
    }
    EXPECT_EQ(providerState(list), c.expected) << c.providers.size();
  }
}

// Each test gets a fresh set that also collects the warnings.
class KeepDependencies : public ::testing::Test {
 protected:
  ConsoleSet set;
};

TEST_F(KeepDependencies, CancelsRemovalOfNeededPackagesWithAWarning) {
  Package& app = add(set, "app");
  app.depends = {dep("lib"), dep("tool")};
  Package& lib = add(set, "lib");
  lib.action = ScheduledAction::Uninstall;
  lib.depends = {dep("base")};
  Package& base = add(set, "base");
  base.disabled = true;
  Package& tool = add(set, "tool");
  tool.action = ScheduledAction::Disable;

  // Trace: lib's uninstall is cancelled with a warning. lib is then walked, and its disabled
  // dependency base gets Enable. tool's disable is cancelled afterwards, so the warnings follow
  // app's dependency order.
  keepDependencies(set, set, app, true);
  EXPECT_EQ(lib.action, ScheduledAction::None);
  EXPECT_EQ(base.action, ScheduledAction::Enable);  // disabled and needed by lib
  EXPECT_EQ(tool.action, ScheduledAction::None);
  EXPECT_EQ(takeMessages(set), (std::vector<std::string>{"WARNING: can not uninstall lib-1.0: app depends on it",
                                                         "WARNING: can not disable tool-1.0: app depends on it"}));
}

TEST_F(KeepDependencies, DisabledPackageScheduledForUninstallIsKeptDisabled) {
  Package& app = add(set, "app");
  app.depends = {dep("lib")};
  Package& lib = add(set, "lib");
  lib.disabled = true;
  lib.action = ScheduledAction::Uninstall;
  // The action is cleared but the package is not enabled. With verbose false nothing is logged.
  keepDependencies(set, set, app, false);
  EXPECT_EQ(lib.action, ScheduledAction::None);
  EXPECT_TRUE(lib.disabled);
  EXPECT_TRUE(set.messageLog.empty());
}

TEST_F(KeepDependencies, StopsAtADependencyWithoutAnyProvider) {
  Package& app = add(set, "app");
  app.depends = {dep("gone"), dep("lib")};
  Package& lib = add(set, "lib");
  lib.action = ScheduledAction::Uninstall;
  // gone has no provider, which ends the walk before lib is reached, so lib keeps its uninstall.
  keepDependencies(set, set, app, true);
  EXPECT_EQ(lib.action, ScheduledAction::Uninstall);
}

TEST_F(KeepDependencies, KeepsTheBundleAndEndsOnCycles) {
  Package& a = add(set, "a");
  a.bundle = dep("pack");
  a.depends = {dep("b")};
  Package& b = add(set, "b");
  b.disabled = true;
  b.depends = {dep("a")};
  Package& pack = add(set, "pack");
  pack.isBundle = true;
  pack.action = ScheduledAction::Disable;
  // a's bundle pack has its disable cancelled with a warning. Disabled b gets Enable and is
  // walked, and its dependency on a is already satisfied, so the cycle ends there.
  keepDependencies(set, set, a, true);
  EXPECT_EQ(pack.action, ScheduledAction::None);
  EXPECT_EQ(b.action, ScheduledAction::Enable);
  EXPECT_EQ(takeMessages(set), std::vector<std::string>{"WARNING: can not disable pack-1.0: a depends on it"});
}

TEST_F(KeepDependencies, ChoosesTheProviderThatOrdersLast) {
  Package& app = add(set, "app");
  app.depends = {dep("cap")};
  Package& one = add(set, "one");
  one.disabled = true;
  one.provides = {dep("cap")};
  Package& two = add(set, "two");
  two.disabled = true;
  two.provides = {dep("cap")};
  keepDependencies(set, set, app, false);
  // Unrelated providers order in reverse, so the first one in the set is last.
  EXPECT_EQ(one.action, ScheduledAction::Enable);
  EXPECT_EQ(two.action, ScheduledAction::None);
}

}  // namespace
