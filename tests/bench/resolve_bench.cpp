// Growth of the resolution work with the number of installed packages:
//   chain  - a scheduled uninstall that cascades down a dependency chain
//            through every installed package (applyScheduledActions);
//   enable - a scheduled enable that must enable a chain of that many
//            disabled packages it needs (applyScheduledActions);
//   order  - selectAndOrder over that many related candidates.
// Prints the best time of several runs for each size and the ratio to the
// size before; doubling the size should about double the time.
//
//   resolve_bench [chain|enable|order|all] [sizes...]     (default: all 250 500 1000 2000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "install/scheduled.h"
#include "model/package.h"
#include "model/version.h"
#include "resolve/ordering.h"
#include "stage/manifest.h"
#include "ui/console.h"

namespace {

constexpr int kRuns = 5;
const uint32_t kVersion = makeVersion(7, 1, 'f', 0);

std::string nameOf(size_t i) { return "pkg" + std::to_string(i); }

// "sys", then the chain in reverse: pkgN-1 (needs pkgN-2), ..., pkg1 (needs
// pkg0), pkg0 (needs "base", which is installed and scheduled for
// uninstall). Every package of the chain but the base is enabled and
// scheduled for disabling, so nothing keeps them and the uninstall of the
// base takes each of them in turn. The reverse order is the hard one for a
// walk that starts again from the first package after every change.
void buildChain(PackageSet& set, size_t n) {
  auto add = [&](const std::string& name) -> Package& {
    auto p = std::make_unique<Package>(name);
    p->version = kVersion;
    p->buildTime = 1000;
    p->files = {"/flash/bin/" + name};
    Package& ref = *p;
    set.append(std::move(p));
    return ref;
  };
  add("sys");
  for (size_t i = n - 1; i + 1 > 0; --i) {
    Package& p = add(nameOf(i));
    p.depends.push_back({i == 0 ? std::string("base") : nameOf(i - 1), 0, 0, 0});
    p.action = ScheduledAction::Disable;
  }
  add("base").action = ScheduledAction::Uninstall;
}

double runChain(size_t n) {
  PackageSet set;
  Console console;
  buildChain(set, n);
  Manifest manifest;
  auto start = std::chrono::steady_clock::now();
  bool changed = applyScheduledActions(console, set, manifest, 1);
  auto end = std::chrono::steady_clock::now();
  if (!changed || set.packages.size() != 1) {
    std::fprintf(stderr, "chain of %zu: %zu packages left, expected 1\n", n, set.packages.size());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// "sys", then pkg0 .. pkgN-1, all disabled, each needing the one before it;
// the last is scheduled for enabling, which must enable the whole chain
// below it (one walk down the chain, then the enabling order).
double runEnable(size_t n) {
  PackageSet set;
  Console console;
  for (size_t i = 0; i <= n; ++i) {
    auto p = std::make_unique<Package>(i == 0 ? std::string("sys") : nameOf(i - 1));
    p->version = kVersion;
    p->buildTime = 1000;
    if (i > 1) {
      p->depends.push_back({nameOf(i - 2), 0, 0, 0});
      p->disabled = true;
    }
    set.append(std::move(p));
  }
  set.packages[1]->disabled = true;
  // Not user-set: enabling then stages only removals of marker files that
  // do not exist here, and writes nothing.
  set.packages.back()->action = ScheduledAction::Enable;
  Manifest manifest;
  auto start = std::chrono::steady_clock::now();
  bool changed = applyScheduledActions(console, set, manifest, 0);
  auto end = std::chrono::steady_clock::now();
  size_t enabled = 0;
  for (const auto& p : set.packages) enabled += p->disabled ? 0 : 1;
  if (!changed || enabled != n + 1 || !manifest.empty()) {
    std::fprintf(stderr, "enable of %zu: %zu enabled, expected all\n", n, enabled);
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// N candidates: pkgN-1 down to some pkgK, each needing the one before it and
// conflicting with nothing, in that reverse order (every candidate goes to
// the front of what is placed, found only by looking at all of it), with an
// older duplicate after every tenth one that selection drops.
double runOrder(size_t n) {
  std::vector<std::unique_ptr<PackageInfo>> records;
  for (size_t i = n - 1; records.size() < n; --i) {
    auto p = std::make_unique<PackageInfo>(nameOf(i));
    p->version = kVersion;
    p->buildTime = 1000;
    p->depends.push_back({nameOf(i - 1), 0, 0, 0});
    records.push_back(std::move(p));
    if (i % 10 == 0 && records.size() < n) {
      auto old = std::make_unique<PackageInfo>(*records.back());
      old->version = makeVersion(7, 0, 'f', 0);
      records.push_back(std::move(old));
    }
  }
  std::vector<PackageInfo*> list;
  for (const auto& r : records) list.push_back(r.get());
  PackageSet set;
  Console console;
  auto start = std::chrono::steady_clock::now();
  selectAndOrder(console, list, kNoMinimum, false);
  auto end = std::chrono::steady_clock::now();
  // The survivors come out along the chain.
  for (size_t i = 1; i < list.size(); ++i) {
    if (list[i]->depends.empty() || list[i]->depends[0].name != list[i - 1]->name) {
      std::fprintf(stderr, "order of %zu: %s placed after %s\n", n, list[i]->name.c_str(),
                   list[i - 1]->name.c_str());
      std::exit(1);
    }
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void measure(const char* title, const std::function<double(size_t)>& run,
             const std::vector<size_t>& sizes) {
  std::printf("%s\n%10s %12s %8s\n", title, "packages", "best ms", "ratio");
  double previous = 0;
  for (size_t n : sizes) {
    double best = run(n);
    for (int i = 1; i < kRuns; ++i) best = std::min(best, run(n));
    if (previous > 0)
      std::printf("%10zu %12.3f %8.2f\n", n, best, best / previous);
    else
      std::printf("%10zu %12.3f %8s\n", n, best, "");
    previous = best;
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string which = argc > 1 ? argv[1] : "all";
  std::vector<size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {250, 500, 1000, 2000};
  bool all = which == "all";
  if (!all && which != "chain" && which != "enable" && which != "order") {
    std::fprintf(stderr, "usage: resolve_bench [chain|enable|order|all] [sizes...]\n");
    return 2;
  }
  const char* separator = "";
  if (all || which == "chain") {
    measure("scheduled uninstall cascading down a chain of installed packages", runChain, sizes);
    separator = "\n";
  }
  if (all || which == "enable") {
    std::printf("%s", separator);
    measure("scheduled enable of a package needing a chain of disabled packages", runEnable, sizes);
    separator = "\n";
  }
  if (all || which == "order") {
    std::printf("%s", separator);
    measure("selectAndOrder over candidates", runOrder, sizes);
  }
  return 0;
}
