// "--cleanup" from end to end: the real binary runs against a prepared root,
// and each run is judged by its whole output and by every change it made to
// the tree.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/version.h"
#include "support/fake_root.h"
#include "support/packages.h"
#include "vpk/writer.h"

namespace {

// Each package's database entry is a folder under this path named after the package. It holds the
// version, deps and files that entry() writes, plus any markers a scenario adds.
const std::string kDb = "/flash/var/pdb/";
const std::string kVersion = std::to_string(makeVersion(7, 1, 'f', 0));  // "7.1"

// Depends entries on the base system: packages made for 3.22 final and later
// (above 0x031665FF) are spared by the clean-up, all others go.
const std::string kMadeForSystem = "system 51799552 0\n";
// This is one below kMadeForSystem, so the two deps texts sit on either side of the limit the
// clean-up compares against. In the first scenario, legacy carries this text and goes.
const std::string kTooOld = "system 51799551 0\n";

using Files = std::vector<std::pair<std::string, std::string>>;

// Writes every pair through the fake root in list order, so a scenario's setup is the whole tree
// the run starts from.
void writeAll(const FakeRoot& root, const Files& files) {
  for (const auto& [path, contents] : files) root.write(path, contents);
}

// The database entry of a package at version 7.1 that owns /flash/bin/NAME
// (which is written too), with its deps file; extra files are given relative
// to the entry ("disabled") or as absolute paths ("/ram/pdb/NAME/schedule").
Files entry(const std::string& name, const std::string& deps, const Files& extra = {}) {
  // The trailing slash lets relative extras such as "disabled" be appended directly to form their
  // path.
  const std::string d = kDb + name + "/";
  // The files list names the owned path without its leading slash, while the owned file is written
  // at its absolute path with NAME and a newline as contents. That is why each expected removal
  // reads "file 0644 NAME" followed by an empty line.
  Files files = {{d + "version", kVersion + " 1700000000\n"},
                 {d + "deps", deps},
                 {d + "files", "flash/bin/" + name + "\n"},
                 {"/flash/bin/" + name, name + "\n"}};
  // An extra that starts with '/' is kept as given, so schedule() entries land under /ram, outside
  // the database folder. Every other extra goes inside the entry folder.
  for (const auto& [path, contents] : extra)
    files.emplace_back(path[0] == '/' ? path : d + path, contents);
  return files;
}

// Scenarios pass "disable", "enable" or "uninstall" as the word. No expected change list shows
// these files removed, so they stay after the run.
Files schedule(const std::string& name, const std::string& word) {
  return {{"/ram/pdb/" + name + "/schedule", word + "\n"}};
}

// The left operand is taken by value, copied and appended to, so scenarios can chain entries with
// + without changing any of them.
Files operator+(Files a, const Files& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Version and build time match what entry() writes to the version file. The depends list is set
// only when deps is exactly kMadeForSystem. For any other text, kTooOld included, the recipe keeps
// its default list, while the member's deps file still holds that text.
vpk::PackageRecipe recipe(const std::string& name, const std::string& deps = {}) {
  vpk::PackageRecipe s;
  s.name = name;
  s.version = makeVersion(7, 1, 'f', 0);
  s.buildTime = 1700000000;
  if (deps == kMadeForSystem) s.depends = std::vector<DependencyRecord>{{"system", 51799552, 0, 0}};
  return s;
}

// A stored bundle image (kept whole, as an image-only bundle is) and the
// entries of its members, each owning its file.
Files storedBundle(const std::string& name, const std::vector<std::pair<std::string, std::string>>& members) {
  // The bundle itself has no deps and carries bulk data, and it gets no version, deps or files
  // entry. Only its image and digest are stored under its folder.
  vpk::PackageRecipe bundle = recipe(name);
  bundle.bulkData = "bundle image";
  std::vector<vpk::PackageRecipe> recipes;
  Files files;
  for (const auto& [member, deps] : members) {
    recipes.push_back(recipe(member, deps));
    // Each member gets its own entry, plus a "bundle" file that names the bundle it belongs to.
    files = files + entry(member, deps, {{"bundle", name + "\n"}});
  }
  const std::string image = vpk::serialise(vpk::bundleContainer(bundle, std::nullopt, recipes, {}));
  files.emplace_back(kDb + name + "/image", image);
  files.emplace_back(kDb + name + "/digest", imageDigestFile(image));
  return files;
}

// A stored image of an image-only package; such a package has no file list.
Files storedImage(const std::string& name, const std::string& deps) {
  // Only the image and its digest are stored. In the first scenario lcd, with no system entry,
  // goes, while ups, made for the system, stays.
  vpk::PackageRecipe s = recipe(name, deps);
  s.bulkData = "firmware";
  const std::string image = vpk::serialise(vpk::packageContainer(s, {}));
  return {{kDb + name + "/image", image}, {kDb + name + "/digest", imageDigestFile(image)}};
}

// The tree with stored images and their digests shown by name only.
TreeSnapshot tree(const FakeRoot& root) {
  // A snapshot value reads like "file 0644 CONTENTS", and its first 10 characters are exactly
  // "file 0644 ". Cutting there replaces the binary image or digest with a tag, giving "file 0644
  // <image>" in the expected lists.
  TreeSnapshot snapshot = root.snapshot();
  for (auto& [path, what] : snapshot) {
    if (path.ends_with("/image")) what = what.substr(0, 10) + "<image>";
    if (path.ends_with("/digest")) what = what.substr(0, 10) + "<digest>";
  }
  return snapshot;
}

// The expected output and changes are compared whole. An empty changes string means the run left
// the tree exactly as set up.
struct Scenario {
  const char* what;
  Files setup;
  std::string output;
  std::string changes;  // describeDifferences(before, after)
};

// The snapshot is taken after the setup, so only the run's own changes show. Every scenario,
// refused ones included, must exit 0 and write nothing to stderr.
void runScenario(const Scenario& s, const std::vector<std::string>& args = {"--cleanup"}) {
  SCOPED_TRACE(s.what);
  FakeRoot root;
  writeAll(root, s.setup);
  TreeSnapshot before = tree(root);
  RunResult r = root.run(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, s.output);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(describeDifferences(before, tree(root)), s.changes);
}

}  // namespace

// This scenario covers every kind of change at once. The ntp schedule uninstalls it. The dns
// schedule removes its disabled marker and writes enabled with the word user. The web schedule
// writes disabled with user. tunnel's conflict writes disabled with auto for vpn. legacy, wifi and
// the lcd image go as not made for the system. Markers the run writes have mode 0600, those from
// the setup 0644.
TEST(Cleanup, CarriesOutSchedulesThenUninstallsWhatIsNotMadeForTheSystem) {
  runScenario({
      "schedules, markers and the clean-up's own uninstalls",
      entry("system", "") + entry("kite", "") + entry("disk-drivers", kTooOld) +
          entry("web", kMadeForSystem, schedule("web", "disable")) +
          entry("dns", kMadeForSystem, Files{{"disabled", "user\n"}} + schedule("dns", "enable")) +
          entry("ntp", kMadeForSystem, schedule("ntp", "uninstall")) +
          entry("vpn", kMadeForSystem) + entry("tunnel", kMadeForSystem, {{"conflicts", "vpn 0 0\n"}}) +
          entry("hotspot", kMadeForSystem, {{"disabled", "auto\n"}}) +
          entry("legacy", kTooOld, {{"enabled", "user\n"}}) +
          entry("wifi", "", {{"disabled", "auto\n"}}) +
          storedImage("ups", kMadeForSystem) + storedImage("lcd", ""),
      "",
      "- /flash/bin/legacy: file 0644 legacy\n\n"
      "- /flash/bin/ntp: file 0644 ntp\n\n"
      "- /flash/bin/wifi: file 0644 wifi\n\n"
      "- /flash/var/pdb/dns/disabled: file 0644 user\n\n"
      "- /flash/var/pdb/lcd: dir 0755\n"
      "- /flash/var/pdb/lcd/digest: file 0644 <digest>\n"
      "- /flash/var/pdb/lcd/image: file 0644 <image>\n"
      "- /flash/var/pdb/legacy: dir 0755\n"
      "- /flash/var/pdb/legacy/deps: file 0644 system 51799551 0\n\n"
      "- /flash/var/pdb/legacy/enabled: file 0644 user\n\n"
      "- /flash/var/pdb/legacy/files: file 0644 flash/bin/legacy\n\n"
      "- /flash/var/pdb/legacy/version: file 0644 117532160 1700000000\n\n"
      "- /flash/var/pdb/ntp: dir 0755\n"
      "- /flash/var/pdb/ntp/deps: file 0644 system 51799552 0\n\n"
      "- /flash/var/pdb/ntp/files: file 0644 flash/bin/ntp\n\n"
      "- /flash/var/pdb/ntp/version: file 0644 117532160 1700000000\n\n"
      "- /flash/var/pdb/wifi: dir 0755\n"
      "- /flash/var/pdb/wifi/deps: file 0644 \n"
      "- /flash/var/pdb/wifi/disabled: file 0644 auto\n\n"
      "- /flash/var/pdb/wifi/files: file 0644 flash/bin/wifi\n\n"
      "- /flash/var/pdb/wifi/version: file 0644 117532160 1700000000\n\n"
      "+ /flash/var/pdb/dns/enabled: file 0600 user\n\n"
      "+ /flash/var/pdb/vpn/disabled: file 0600 auto\n\n"
      "+ /flash/var/pdb/web/disabled: file 0600 user\n\n",
  });
}

// Members are judged one by one. suite keeps s-new and loses s-old, so it stays. retro loses both
// members, so its folder goes too. pack's scheduled uninstall takes both members, though they are
// made for the system. kit's scheduled disable writes an auto disabled marker on k-one, whose
// entry stays, and kit's own folder goes.
TEST(Cleanup, BundleMembersFollowTheirBundle) {
  runScenario({
      "members judged one by one; a bundle left without members goes; schedules of bundles",
      entry("system", "") +
          storedBundle("suite", {{"s-new", kMadeForSystem}, {"s-old", ""}}) +
          storedBundle("retro", {{"r-one", ""}, {"r-two", kTooOld}}) +
          storedBundle("pack", {{"p-one", kMadeForSystem}, {"p-two", kMadeForSystem}}) +
          schedule("pack", "uninstall") +
          storedBundle("kit", {{"k-one", kMadeForSystem}}) + schedule("kit", "disable"),
      "",
      "- /flash/bin/p-one: file 0644 p-one\n\n"
      "- /flash/bin/p-two: file 0644 p-two\n\n"
      "- /flash/bin/r-one: file 0644 r-one\n\n"
      "- /flash/bin/r-two: file 0644 r-two\n\n"
      "- /flash/bin/s-old: file 0644 s-old\n\n"
      "- /flash/var/pdb/kit: dir 0755\n"
      "- /flash/var/pdb/kit/digest: file 0644 <digest>\n"
      "- /flash/var/pdb/kit/image: file 0644 <image>\n"
      "- /flash/var/pdb/p-one: dir 0755\n"
      "- /flash/var/pdb/p-one/bundle: file 0644 pack\n\n"
      "- /flash/var/pdb/p-one/deps: file 0644 system 51799552 0\n\n"
      "- /flash/var/pdb/p-one/files: file 0644 flash/bin/p-one\n\n"
      "- /flash/var/pdb/p-one/version: file 0644 117532160 1700000000\n\n"
      "- /flash/var/pdb/p-two: dir 0755\n"
      "- /flash/var/pdb/p-two/bundle: file 0644 pack\n\n"
      "- /flash/var/pdb/p-two/deps: file 0644 system 51799552 0\n\n"
      "- /flash/var/pdb/p-two/files: file 0644 flash/bin/p-two\n\n"
      "- /flash/var/pdb/p-two/version: file 0644 117532160 1700000000\n\n"
      "- /flash/var/pdb/pack: dir 0755\n"
      "- /flash/var/pdb/pack/digest: file 0644 <digest>\n"
      "- /flash/var/pdb/pack/image: file 0644 <image>\n"
      "- /flash/var/pdb/r-one: dir 0755\n"
      "- /flash/var/pdb/r-one/bundle: file 0644 retro\n\n"
      "- /flash/var/pdb/r-one/deps: file 0644 \n"
      "- /flash/var/pdb/r-one/files: file 0644 flash/bin/r-one\n\n"
      "- /flash/var/pdb/r-one/version: file 0644 117532160 1700000000\n\n"
      "- /flash/var/pdb/r-two: dir 0755\n"
      "- /flash/var/pdb/r-two/bundle: file 0644 retro\n\n"
      "- /flash/var/pdb/r-two/deps: file 0644 system 51799551 0\n\n"
      "- /flash/var/pdb/r-two/files: file 0644 flash/bin/r-two\n\n"
      "- /flash/var/pdb/r-two/version: file 0644 117532160 1700000000\n\n"
      "- /flash/var/pdb/retro: dir 0755\n"
      "- /flash/var/pdb/retro/digest: file 0644 <digest>\n"
      "- /flash/var/pdb/retro/image: file 0644 <image>\n"
      "- /flash/var/pdb/s-old: dir 0755\n"
      "- /flash/var/pdb/s-old/bundle: file 0644 suite\n\n"
      "- /flash/var/pdb/s-old/deps: file 0644 \n"
      "- /flash/var/pdb/s-old/files: file 0644 flash/bin/s-old\n\n"
      "- /flash/var/pdb/s-old/version: file 0644 117532160 1700000000\n\n"
      "+ /flash/var/pdb/k-one/disabled: file 0600 auto\n\n",
  });
}

// Each case expects nothing to be removed, except the last one. There cap-new, made for the
// system, provides cap for viewer, so cap-old goes without a warning. The warnings follow the
// chain: lib is kept for app, then base is kept for lib.
TEST(Cleanup, NeededPackagesStayWithAWarning) {
  const Scenario scenarios[] = {
      {"a chain of needed packages not made for the system",
       entry("system", "") + entry("app", kMadeForSystem + "lib 0 0\n") +
           entry("lib", "base 0 0\n") + entry("base", ""),
       "WARNING: can not uninstall lib-7.1: app depends on it\n"
       "WARNING: can not uninstall base-7.1: lib depends on it\n",
       ""},
      {"a scheduled uninstall of a needed package is cancelled silently first",
       entry("system", "") + entry("app", kMadeForSystem + "tool 0 0\n") +
           entry("tool", kMadeForSystem, schedule("tool", "uninstall")),
       "", ""},
      {"a needed disabled package is enabled first, then kept",
       entry("system", "") + entry("app", kMadeForSystem + "lib 0 0\n") +
           entry("lib", "", {{"disabled", "auto\n"}}),
       "WARNING: can not uninstall lib-7.1: app depends on it\n",
       "- /flash/var/pdb/lib/disabled: file 0644 auto\n\n"},
      {"another provider made for the system lets the old one go",
       entry("system", "") + entry("viewer", kMadeForSystem + "cap 0 0\n") +
           entry("cap-old", "", {{"provides", "cap 0 0 0\n"}}) +
           entry("cap-new", kMadeForSystem, {{"provides", "cap 0 0 0\n"}}),
       "",
       "- /flash/bin/cap-old: file 0644 cap-old\n\n"
       "- /flash/var/pdb/cap-old: dir 0755\n"
       "- /flash/var/pdb/cap-old/deps: file 0644 \n"
       "- /flash/var/pdb/cap-old/files: file 0644 flash/bin/cap-old\n\n"
       "- /flash/var/pdb/cap-old/provides: file 0644 cap 0 0 0\n\n"
       "- /flash/var/pdb/cap-old/version: file 0644 117532160 1700000000\n\n"},
  };
  for (const Scenario& s : scenarios) runScenario(s);
}

// Refusal is shown on stdout while the exit status stays 0, as runScenario checks. With -q even
// the error line is gone.
TEST(Cleanup, RefusesToLeaveNothingEnabled) {
  // No "system" here: a package that depends on it would already go for a
  // missing dependency when the schedules are carried out.
  const Files nothingFits = entry("app", "") + entry("lib", "");
  runScenario({"nothing made for the system: refused, nothing changes", nothingFits,
               "ERROR: can not uninstall or disable all packages\n", ""});
  runScenario({"quiet", nothingFits, "", ""}, {"-q", "--cleanup"});
  // The refusal comes after the schedules are carried out, so old is still uninstalled.
  runScenario({"the pending schedules are still carried out",
               nothingFits + entry("old", "", schedule("old", "uninstall")),
               "ERROR: can not uninstall or disable all packages\n",
               "- /flash/bin/old: file 0644 old\n\n"
               "- /flash/var/pdb/old: dir 0755\n"
               "- /flash/var/pdb/old/deps: file 0644 \n"
               "- /flash/var/pdb/old/files: file 0644 flash/bin/old\n\n"
               "- /flash/var/pdb/old/version: file 0644 117532160 1700000000\n\n"});
}

// The expected list has no added vpn/disabled line. That missing line is the check that the staged
// marker was dropped along with the entry.
TEST(Cleanup, APackageDisabledAndThenUninstalledLeavesNoDirectoryBehind) {
  // The first pass disables "vpn" (tunnel conflicts with it), which stages
  // its "disabled" marker; the second pass uninstalls it as too old. The
  // marker must not bring the database directory back after its removal.
  runScenario({
      "disabled, then uninstalled",
      entry("system", "") + entry("tunnel", kMadeForSystem, {{"conflicts", "vpn 0 0\n"}}) +
          entry("vpn", kTooOld),
      "",
      "- /flash/bin/vpn: file 0644 vpn\n\n"
      "- /flash/var/pdb/vpn: dir 0755\n"
      "- /flash/var/pdb/vpn/deps: file 0644 system 51799551 0\n\n"
      "- /flash/var/pdb/vpn/files: file 0644 flash/bin/vpn\n\n"
      "- /flash/var/pdb/vpn/version: file 0644 117532160 1700000000\n\n",
  });
}
