/*
 * Tests settleScheduledActions and applyScheduledActions on package sets built from one-line text
 * descriptions. Each case compares the settled set, rendered by describe, and the warnings the
 * console logged. Hand-written cases cover bundle propagation, kept dependencies, conflicts,
 * dependents of what goes, bundles left without members and the refusal to disable everything.
 * referenceSettle walks the same steps literally, using the shared walking map to count walks in
 * progress per package. A seeded random test then requires the real function to match it on
 * result, description and messages.
 */
#include "resolve/actions.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "fixtures.h"
#include "install/scheduled.h"
#include "resolve/ordering.h"
#include "ui/console.h"

namespace {

using A = ScheduledAction;

// Gives the lowercase word that build parses and that warnings print. None gives an empty string,
// but describe only asks for pending actions, so it never prints.
const char* word(A action) {
  switch (action) {
    case A::Uninstall: return "uninstall";
    case A::Enable: return "enable";
    case A::Disable: return "disable";
    case A::None: break;
  }
  return "";
}

// One package a line: its name, then any of "off" (disabled), "user",
// "bundle", an action word, "in=BUNDLE", "dep=NAME", "prov=NAME[:PRIORITY]",
// "conf=NAME".
void build(PackageSet& set, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string name, token;
    in >> name;
    // add is called once per line, even for a name already used. It starts the record as an
    // enabled 1.0 package, and the tokens then change it.
    Package& p = add(set, name);
    while (in >> token) {
      // For a token without '=', find returns npos and npos + 1 wraps to 0, so value is the whole
      // token; only the keyed tokens read it.
      std::string value = token.substr(token.find('=') + 1);
      if (token == "off") p.disabled = true;
      else if (token == "user") p.userSet = true;
      else if (token == "bundle") p.isBundle = true;
      else if (token == "uninstall") p.action = A::Uninstall;
      else if (token == "enable") p.action = A::Enable;
      else if (token == "disable") p.action = A::Disable;
      else if (token.starts_with("in=")) p.bundle = dep(value);
      else if (token.starts_with("dep=")) p.depends.push_back(dep(value));
      else if (token.starts_with("conf=")) p.conflicts.push_back(dep(value));
      else if (token.starts_with("prov=")) {
        // "prov=cap:2" gives name cap with priority 2, and "prov=cap:-1" gives -1. Without a
        // colon, substr(0, npos) keeps the whole value and the priority is 0.
        size_t colon = value.find(':');
        int32_t priority = colon == std::string::npos ? 0 : std::stoi(value.substr(colon + 1));
        p.provides.push_back(dep(value.substr(0, colon), 0, 0, priority));
      } else ADD_FAILURE() << "unknown token " << token;
    }
  }
}

// "name" for an enabled package without action, "name(off)" when disabled,
// ":action" when one is pending.
std::string describe(const PackageSet& set) {
  // Records are joined by spaces in set order, for example "sys a(off):enable b pack(off):enable".
  std::string text;
  for (const auto& p : set.packages) {
    if (!text.empty()) text += " ";
    text += p->name + (p->disabled ? "(off)" : "");
    if (p->action != A::None) text += std::string(":") + word(p->action);
  }
  return text;
}

// what labels failures, packages are build lines, expected is the describe text after settling,
// and messages are the console lines expected in order.
struct SettleCase {
  const char* what;
  std::vector<std::string> packages;
  const char* expected;
  std::vector<std::string> messages;
};

// Each case gets a fresh ConsoleSet, passed both as the set and as its console, with verbosity 1.
// The case checks the return value, the description and the messages drained from the log.
void runCases(const std::vector<SettleCase>& cases, bool accepted = true) {
  for (const SettleCase& c : cases) {
    ConsoleSet set;
    build(set, c.packages);
    EXPECT_EQ(settleScheduledActions(set, set, 1), accepted) << c.what;
    EXPECT_EQ(describe(set), c.expected) << c.what;
    EXPECT_EQ(takeMessages(set), c.messages) << c.what;
  }
}

// In the disabled-bundle case, pack is still enabled and no member will be enabled (a is being
// disabled, b uninstalled), so the bundle-cleanup step uninstalls pack's own entry.
TEST(SettleScheduledActions, BundleMembersFollowTheirBundle) {
  runCases({
      {"uninstalled bundle takes every member",
       {"sys", "a in=pack", "b in=pack off", "pack bundle uninstall"},
       "sys a:uninstall b(off):uninstall pack:uninstall", {}},
      {"disabled bundle disables members not being uninstalled (its own entry goes)",
       {"sys", "a in=pack", "b in=pack uninstall", "pack bundle disable"},
       "sys a:disable b:uninstall pack:uninstall", {}},
      {"enabled bundle enables its disabled members",
       {"sys", "a in=pack off", "b in=pack", "pack bundle off enable"},
       "sys a(off):enable b pack(off):enable", {}},
  });
}

// Trace of the pack/m case. Walking p enables pack and walks it. pack depends on m, so m's disable
// is cancelled with a warning. m's walk reaches pack, which is already Enable and mid-walk, so it
// is skipped. Later the outer loop reaches pack on its own: m is now disabled without an action
// and is rescuable, so it gets Enable.
TEST(SettleScheduledActions, NeededPackagesStay) {
  runCases({
      {"uninstall of a needed package is cancelled",
       {"app dep=lib", "lib uninstall"}, "app lib",
       {"WARNING: can not uninstall lib-1.0: app depends on it"}},
      {"disable of a needed package is cancelled",
       {"app dep=lib", "lib disable"}, "app lib",
       {"WARNING: can not disable lib-1.0: app depends on it"}},
      {"a disabled dependency of a package being enabled is enabled too",
       {"sys", "app off enable dep=lib", "lib off"}, "sys app(off):enable lib(off):enable", {}},
      {"a record naming itself as its bundle ends the walk",
       {"sys", "x off enable in=x bundle"}, "sys x(off):enable", {}},
      {"a bundle needing its own member is walked again once the member is kept",
       {"pack off bundle dep=m", "p in=pack", "m off disable in=pack"},
       "pack(off):enable p m(off):enable",
       {"WARNING: can not disable m-1.0: pack depends on it"}},
      {"another enabled provider lets it go",
       {"app dep=cap", "lib uninstall prov=cap", "alt prov=cap"}, "app lib:uninstall alt", {}},
  });
}

// Trace of the one-way case. For x = p, q conflicts with nothing p has, and q is already Enable,
// so nothing changes. For x = q, p conflicts with q and p is Enable, so q's enable is dropped with
// the warning.
TEST(SettleScheduledActions, ConflictsAmongEnabledPackages) {
  runCases({
      {"staying package conflicting with one being enabled is disabled",
       {"sys", "old conf=new", "new off enable"}, "sys old:disable new(off):enable", {}},
      {"being enabled conflicts with a staying one",
       {"sys", "old", "new off enable conf=old"}, "sys old:disable new(off):enable", {}},
      {"of two staying, the one conflicted with is disabled",
       {"sys", "a", "b conf=a"}, "sys a:disable b", {}},
      {"of two being enabled, the conflicted one is not enabled",
       {"sys", "p off enable conf=q", "q off enable"}, "sys p(off):enable q(off)",
       {"WARNING: can not enable q: p-1.0 conflicts with it"}},
      {"two being enabled that conflict both ways both stay scheduled",
       {"sys", "p off enable conf=q", "q off enable conf=p"}, "sys p(off):enable q(off):enable", {}},
  });
}

// Trace of the chain case. c and b are already being disabled, so a rescuable provider changes
// nothing for them. a's uninstall leaves b's dependency missing, so b becomes Uninstall. The walk
// restarts, and c then finds b missing too.
TEST(SettleScheduledActions, DependentsOfWhatGoes) {
  runCases({
      {"no provider at all: enabled and disabled dependents are uninstalled",
       {"sys", "a dep=gone", "b off dep=gone"}, "sys a:uninstall b(off):uninstall", {}},
      {"provider disabled by a conflict: the enabled dependent is disabled",
       {"sys", "a dep=lib", "lib", "new off enable conf=lib"}, "sys a:disable lib:disable new(off):enable", {}},
      {"a disabled dependent of a disabled provider stays as it is",
       {"sys", "a off dep=lib", "lib off"}, "sys a(off) lib(off)", {}},
      {"uninstall cascades down a chain of packages being disabled",
       {"sys", "c disable dep=b", "b disable dep=a", "a uninstall"},
       "sys c:uninstall b:uninstall a:uninstall", {}},
      {"an enabled package asked to be enabled still provides",
       {"sys", "app dep=lib", "lib enable in=pack", "pack bundle"}, "sys app lib:enable pack", {}},
  });
}

TEST(SettleScheduledActions, BundlesWithoutMembersGo) {
  runCases({
      {"every member going",
       {"sys", "a in=pack uninstall", "pack bundle"}, "sys a:uninstall pack:uninstall", {}},
      {"no member at all", {"sys", "pack bundle"}, "sys pack:uninstall", {}},
      {"enabled bundle of disabled members loses only its own entry",
       {"sys", "a in=pack off", "pack bundle"}, "sys a(off) pack:uninstall", {}},
      {"disabled bundle of disabled members stays",
       {"sys", "a in=pack off", "pack bundle off"}, "sys a(off) pack(off)", {}},
  });
}

// A is being disabled, c uninstalled and b is already off, so nothing would stay enabled. Every
// action is cleared and false is returned.
TEST(SettleScheduledActions, RefusesToLeaveNothingEnabled) {
  runCases({{"disabling everything", {"a disable", "b dep=a off", "c uninstall"}, "a b(off) c",
             {"ERROR: can not uninstall or disable all packages"}}},
           false);
  // With verbosity 0 the refusal still returns false but logs nothing.
  ConsoleSet quiet;
  build(quiet, {"a disable"});
  EXPECT_FALSE(settleScheduledActions(quiet, quiet, 0));
  EXPECT_TRUE(quiet.messageLog.empty());
}

// applyScheduledActions returns false, stages nothing and removes no record in two situations. One
// is when nothing is scheduled (empty set, or enabled packages without actions). The other is when
// settling refuses because every package would go.
TEST(ApplyScheduledActions, NothingToDoOrRefusedStagesNothing) {
  struct Case {
    std::vector<std::string> packages;
  } cases[] = {{{}}, {{"a", "b dep=a"}}, {{"a disable", "b uninstall"}}};
  for (const Case& c : cases) {
    ConsoleSet set;
    build(set, c.packages);
    Manifest manifest;
    EXPECT_FALSE(applyScheduledActions(set, set, manifest, 1));
    EXPECT_TRUE(manifest.empty());
    EXPECT_EQ(set.packages.size(), c.packages.size());
  }
}

TEST(ApplyScheduledActions, AnUninstalledRecordLeavesTheSetByIdentity) {
  // Two records of one name: a stand-alone package and a member of a stored
  // bundle. Only the member follows its bundle out, whichever comes first.
  for (bool memberFirst : {false, true}) {
    ConsoleSet set;
    std::vector<std::string> lines = {"sys", "m dep=sys", "m in=pack", "pack bundle uninstall"};
    // Swapping puts the bundle member before the stand-alone record of the same name.
    if (memberFirst) std::swap(lines[1], lines[2]);
    build(set, lines);
    // The stand-alone m is at index 1, or at index 2 after the swap.
    const Package* standAlone = set.packages[memberFirst ? 2 : 1].get();
    Manifest manifest;
    EXPECT_TRUE(applyScheduledActions(set, set, manifest, 1));
    // pack and its member leave, and the surviving m must be the very stand-alone record. Removal
    // therefore cannot go by name.
    ASSERT_EQ(set.packages.size(), 2u) << memberFirst;
    EXPECT_EQ(set.packages[0]->name, "sys");
    EXPECT_EQ(set.packages[1].get(), standAlone) << memberFirst;
  }
}

// Steps 1 to 6 walked literally, the dependents' step restarting from the
// first package after every change. The one addition to the literal walk: a
// bundle being enabled whose walk is under way is not walked again.
std::map<const Package*, int> walking;
// Declared ahead because keepDependencies and keepProvider call each other.
void referenceKeepDependencies(ConsoleSet& set, Package& p, bool verbose);

// A provider scheduled to go has its action cancelled, with a warning when verbose, and its own
// dependencies kept. A disabled provider is scheduled for Enable and walked. An enabled provider
// without a pending removal is left as it is.
void referenceKeepProvider(ConsoleSet& set, Package& q, const Package& p, bool verbose) {
  if (q.action == A::Uninstall || q.action == A::Disable) {
    if (verbose) warning(set, "can not %s %s: %s depends on it", word(q.action), packageText(q).c_str(), p.name.c_str());
    q.action = A::None;
    referenceKeepDependencies(set, q, verbose);
  } else if (q.disabled) {
    // settled means Enable was already scheduled before this call. Only then is the walk skipped,
    // and only while a walk of q is under way; this ends recursion such as a bundle depending on
    // its own member.
    bool settled = q.action == A::Enable;
    q.action = A::Enable;
    if (!settled || walking[&q] == 0) referenceKeepDependencies(set, q, verbose);
  }
}

void referenceKeepDependencies(ConsoleSet& set, Package& p, bool verbose) {
  // The count is nonzero for exactly as long as a walk of p is on the stack, including nested
  // calls, and is decremented at the end.
  ++walking[&p];
  // The bundle a package belongs to is kept like a dependency. A record naming itself meets the
  // walking guard once it is Enable.
  if (!p.bundle.name.empty())
    if (Package* b = set.find(p.bundle.name)) referenceKeepProvider(set, *b, p, verbose);
  for (const DependencyRecord& d : p.depends) {
    std::vector<Package*> providers = findProviders(set, d, true);
    // A satisfied dependency needs nothing. A dependency with no provider at all ends the loop, so
    // later dependencies of p are not examined.
    if (providerState(providers) == ProviderState::Satisfied) continue;
    if (providers.empty()) break;
    // Quiet selection with no minimum, then the last candidate in the resulting order is kept.
    // Selection may drop every candidate, for example two identical ones.
    selectAndOrder(set, providers, kNoMinimum, false);
    if (!providers.empty()) referenceKeepProvider(set, *providers.back(), p, verbose);
  }
  --walking[&p];
}

// True when the package ends up enabled: being enabled, or enabled with no action.
bool willBeEnabled(const Package& p) { return p.action == A::Enable || (!p.disabled && p.action == A::None); }
// Unlike willBeEnabled, this excludes an already enabled package scheduled for Enable, so such a
// package is never disabled by the conflict step.
bool isLive(const Package& p) {
  return (!p.disabled && p.action == A::None) || (p.disabled && p.action == A::Enable);
}

bool referenceSettle(ConsoleSet& set, int verbosity) {
  // Step 1: a bundle's action reaches its members. Disable reaches only members not being
  // uninstalled, Uninstall reaches all of them, and Enable reaches only disabled members.
  for (const auto& p : set.packages) {
    Package* b = p->bundle.name.empty() ? nullptr : set.find(p->bundle.name);
    if (b == nullptr) continue;
    if (b->action == A::Disable && p->action != A::Uninstall) p->action = A::Disable;
    if (b->action == A::Uninstall) p->action = A::Uninstall;
    if (b->action == A::Enable && p->disabled) p->action = A::Enable;
  }
  // Step 2: the dependencies of each package that will be enabled are kept, in set order.
  for (const auto& p : set.packages)
    if (willBeEnabled(*p)) referenceKeepDependencies(set, *p, verbosity != 0);
  // Step 3: for each x that will be enabled, against each other live y. If x conflicts with y, a y
  // without an action is disabled. Otherwise, if x is being enabled and y conflicts with x, a
  // staying y is disabled; a y also being enabled cancels x's enable with a warning and stops x's
  // scan.
  for (const auto& x : set.packages) {
    if (!willBeEnabled(*x)) continue;
    for (const auto& y : set.packages) {
      if (y == x || !isLive(*y)) continue;
      if (conflictsWith(*x, *y)) {
        if (y->action == A::None) y->action = A::Disable;
      } else if (x->action == A::Enable && conflictsWith(*y, *x)) {
        if (y->action == A::None) {
          y->action = A::Disable;
        } else if (y->action == A::Enable) {
          if (verbosity != 0) warning(set, "can not enable %s: %s conflicts with it", x->name.c_str(), packageText(*y).c_str());
          x->action = A::None;
          break;
        }
      }
    }
  }
  // Step 4: at most one change per pass, and each change restarts from the first package. A
  // missing provider means uninstall. A rescuable provider means disable, unless x is already
  // going or is disabled without an action.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < set.packages.size() && !changed; ++i) {
      Package& x = *set.packages[i];
      for (const DependencyRecord& d : x.depends) {
        ProviderState s = providerState(findProviders(set, d, true));
        if (s == ProviderState::Missing && x.action != A::Uninstall) {
          x.action = A::Uninstall;
        } else if (s == ProviderState::Rescuable && x.action != A::Uninstall && x.action != A::Disable &&
                   !(x.disabled && x.action == A::None)) {
          x.action = A::Disable;
        } else {
          continue;
        }
        changed = true;
        break;
      }
    }
  }
  // Step 5: a bundle not being uninstalled stays as it is if any non-placeholder member not being
  // uninstalled will be enabled.
  for (const auto& x : set.packages) {
    if (!x->isBundle || x->action == A::Uninstall) continue;
    bool staying = false, remaining = false;
    for (const auto& y : set.packages) {
      // Records for which isPlaceholder holds, and members being uninstalled, count neither as
      // staying nor as remaining.
      if (isPlaceholder(*y) || y->bundle.name != x->name || y->action == A::Uninstall) continue;
      if (willBeEnabled(*y)) {
        staying = true;
        break;
      }
      remaining = true;
    }
    if (staying) continue;
    // A bundle with no remaining member, or one still enabled, is uninstalled. A disabled bundle
    // of disabled members stays disabled and loses any Enable.
    if (!remaining || !x->disabled) x->action = A::Uninstall;
    else if (x->action == A::Enable) x->action = A::None;
  }
  // Step 6: a non-empty set in which nothing will be enabled has all actions cleared. It returns
  // false, with an error only at nonzero verbosity; an empty set returns true.
  bool anyEnabled = false;
  for (const auto& p : set.packages) anyEnabled = anyEnabled || willBeEnabled(*p);
  if (set.packages.empty() || anyEnabled) return true;
  for (const auto& p : set.packages) p->action = A::None;
  if (verbosity != 0) error(set, "can not uninstall or disable all packages");
  return false;
}

TEST(SettleScheduledActions, AgreesWithTheLiteralWalk) {
  // The fixed seed makes any failing round reproducible.
  std::mt19937 random(777);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  const char* pool[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  const char* actions[] = {"", "", "", "uninstall", "enable", "disable"};
  for (int round = 0; round < 500; ++round) {
    std::vector<std::string> lines;
    // Zero to nine lines from ten names, so names repeat and bundles, members, providers and
    // conflicts meet often. Half the action picks are empty, and priorities run from -1 to 1.
    for (unsigned k = pick(10); k > 0; --k) {
      std::string line = pool[pick(10)];
      if (pick(3) == 0) line += " off";
      if (pick(4) == 0) line += " bundle";
      line += std::string(" ") + actions[pick(6)];
      if (pick(3) == 0) line += std::string(" in=") + pool[pick(10)];
      for (unsigned n = pick(3); n > 0; --n) line += std::string(" dep=") + pool[pick(10)];
      if (pick(3) == 0) line += std::string(" prov=") + pool[pick(10)] + ":" + std::to_string(int(pick(3)) - 1);
      if (pick(4) == 0) line += std::string(" conf=") + pool[pick(10)];
      lines.push_back(line);
    }
    ConsoleSet expected, actual;
    build(expected, lines);
    build(actual, lines);
    bool expectedResult = referenceSettle(expected, 1);
    ASSERT_EQ(settleScheduledActions(actual, actual, 1), expectedResult) << "round " << round;
    std::string setup;
    for (const std::string& line : lines) setup += line + "\n";
    // On a mismatch the setup lines are printed and can be pasted into a runCases case.
    ASSERT_EQ(describe(actual), describe(expected)) << setup;
    ASSERT_EQ(actual.messageLog, expected.messageLog) << setup;
  }
}

}  // namespace
