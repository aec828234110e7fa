// vpk plan: what an upgrade run would do on a root, told by the installer's
// own steps run dry. The root stays byte for byte as it was, and the status
// is the one the installer then returns on the same root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "model/version.h"
#include "support/fake_root.h"
#include "support/install_root.h"
#include "support/packages.h"
#include "support/scratch.h"

namespace {

// The root's upload folder: every test writes the files a run should pick up under this path, and
// the plan's messages and JSON name them by it, as in "/flash/rw/pckg/kit.vpk".
const std::string kUpload = "/flash/rw/pckg/";
// The version already installed by each PlanRoot, and the one most uploads carry, so that a run on
// such a root is an upgrade from 7.0 to 7.1.
constexpr uint32_t kV70 = makeVersion(7, 0, 'f', 0);
constexpr uint32_t kV71 = makeVersion(7, 1, 'f', 0);

// A root that starts with system-7.0 installed, so that every plan is made against an existing
// database and not an empty one.
struct PlanRoot : InstallRoot {
  PlanRoot() {
    // Installed quietly with -q; a failure is recorded, with the installer's output, but the test
    // body still runs.
    RunResult r = install(packageFile(packageRecipe("system", kV70, {{"bin/sh", "sh"}})), {"-q"});
    EXPECT_EQ(r.status, 0) << r.out;
  }
  // Args arrive by value and are put after the fixed prefix, so plan({"-v"}) runs "vpk plan <root>
  // -v"; with no args it plans the root as it stands.
  RunResult plan(std::vector<std::string> args = {}) const {
    args.insert(args.begin(), {vpkBinary(), "plan", path()});
    return runProgram(args);
  }
};

// A member package at 7.1 holding one file, bin/<name>, whose content is its own name; depends and
// architecture replace the recipe's defaults only when given.
vpk::PackageRecipe member(const std::string& name, std::vector<DependencyRecord> depends = {},
                          const char* architecture = nullptr) {
  vpk::PackageRecipe recipe = packageRecipe(name, kV71, {{"bin/" + name, name}});
  if (!depends.empty()) recipe.depends = std::move(depends);
  if (architecture != nullptr) recipe.architecture = architecture;
  return recipe;
}

// The header of bundle kit-7.1; an empty bulkData is what the JSON later reports as image_only
// true, while bundleHeader(false) keeps the default and so yields a bundle whose file is not kept.
vpk::PackageRecipe bundleHeader(bool imageOnly) {
  vpk::PackageRecipe bundle = packageRecipe("kit", kV71);
  bundle.bundleHeader = true;
  if (imageOnly) bundle.bulkData = "";
  return bundle;
}

// The plan, then the installer on the same root: the root is unchanged by
// the plan and the statuses agree.
RunResult planThenInstall(const PlanRoot& root, int& installerStatus) {
  // The snapshot is taken before the plan and compared before the installer runs, so only the
  // plan's own changes can show up as differences; the installer may then change the root freely.
  TreeSnapshot before = root.snapshot();
  RunResult plan = root.plan();
  EXPECT_EQ(describeDifferences(before, root.snapshot()), "") << "the plan changed the root";
  // The installer's status goes out through the reference so that callers can set it against the
  // plan's status.
  installerStatus = root.run({}).status;
  return plan;
}

}  // namespace

// Each case is a bundle the installer refuses without saying why; the plan must name the refused
// member, the reason and the bundle-wide verdict.
TEST(Plan, TellsWhyEachSilentBundleTrapFails) {
  struct Case {
    const char* what;
    std::vector<vpk::PackageRecipe> members;
    int status;
    std::vector<std::string> said;
  };
  // In the first case web comes before the db it depends on, so web is checked while db is not yet
  // installed, even though db is in the same bundle.
  const Case cases[] = {
      {"members out of dependency order",
       {member("web", {{"db", 0, 0, 0}}), member("db")},
       1,
       {"member web-7.1: refused by the checks (the installer does not say so)",
        "can not install web-7.1: db is not installed, but is required",
        "kit-7.1: a member failed, so the whole bundle does",
        "verdict: bundle not installed; the run stops here"}},
      {"member lacking a dependency",
       {member("web", {{"cache", 0, 0, 0}, {"mail", 0, 0, 0}})},
       1,
       {"member web-7.1: refused by the checks (the installer does not say so)",
        "can not install web-7.1: cache is not installed, but is required",
        "needs mail, which no enabled installed package provides"}},
      {"member architecture differs",
       {member("web", {}, "mipsbe")},
       1,
       {"member web-7.1: refused by the checks",
        "can not install web-7.1: it is not made for i386, but for mipsbe"}},
  };
  // A fresh PlanRoot for each case, so nothing one case installs or refuses leaks into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlanRoot root;
    // An image-only bundle whose members are the case's members.
    root.write(kUpload + "kit.vpk", bundleFile(bundleHeader(true), std::nullopt, c.members));
    int installer = -1;
    RunResult plan = planThenInstall(root, installer);
    EXPECT_EQ(plan.status, c.status) << plan.out << plan.err;
    EXPECT_EQ(installer, c.status);
    // The installer writes nothing about the refusal, which is why the plan has to state it.
    EXPECT_EQ(root.messages(), "") << "the installer is silent about it";
    for (const std::string& line : c.said) EXPECT_NE(plan.out.find(line), std::string::npos) << line << "\n" << plan.out;
    // Whatever the cause, the last line names the refused file and the package it carries, with
    // the exit status the installer then gives.
    EXPECT_NE(plan.out.find("the run would fail and change nothing (exit 1): /flash/rw/pckg/kit.vpk "
                            "(kit-7.1) is refused\n"),
              std::string::npos);
  }
}

// A bundle that is not image-only: this run installs it, but the plan warns that its file is not
// kept, and the test then checks that the following run uninstalls it.
TEST(Plan, BundleWithoutImageOnlyInstallsAndTheNextRunUninstallsIt) {
  PlanRoot root;
  root.write(kUpload + "kit.vpk", bundleFile(bundleHeader(false), std::nullopt, {member("web")}));
  int installer = -1;
  RunResult first = planThenInstall(root, installer);
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(installer, 0);
  // The member appears as unpacked, and the run is predicted to succeed with exit 0.
  EXPECT_NE(first.out.find("member web-7.1: unpacked\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("kit is not image-only: its file is not kept, so the next run "
                           "uninstalls it with its members"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("the run would succeed (exit 0)\n"), std::string::npos);

  // The next run, as the plan said.
  std::remove(root.host(kUpload + "kit.vpk").c_str());
  // With the bundle file gone from the upload folder, the second plan and run find nothing that
  // keeps kit, so web-7.1 is uninstalled and its file vanishes from flash.
  RunResult second = planThenInstall(root, installer);
  EXPECT_NE(second.out.find("uninstalled web-7.1"), std::string::npos) << second.out;
  EXPECT_FALSE(root.exists("/flash/bin/web"));
}

// One verbose plan covers a scheduled uninstall, files left out of selection, an already installed
// version, the signature check, the file writes and removals, and free space.
TEST(Plan, ListsSelectionSchedulesOperationsAndFreeSpace) {
  PlanRoot root;
  RunResult old = root.install(packageFile(packageRecipe("old", kV70, {{"bin/old", "old"}})), {"-q"});
  ASSERT_EQ(old.status, 0);
  // Schedules old-7.0 for uninstall; the plan lists this first under scheduled actions, and the
  // installer run at the end removes /flash/bin/old.
  root.write("/ram/pdb/old/schedule", "uninstall\n");
  // Two versions of web: selection keeps 7.1 from web.vpk and leaves web-old.vpk out, and the
  // installer prints its own warning about 7.0.
  root.write(kUpload + "web.vpk", packageFile(packageRecipe("web", kV71, {{"bin/web", "web"}})));
  root.write(kUpload + "web-old.vpk", packageFile(packageRecipe("web", kV70, {{"bin/web", "old"}})));
  // Two files of one version: selection drops both, without a word.
  std::string db = packageFile(packageRecipe("db", kV71, {{"bin/db", "db"}}));
  root.write(kUpload + "db.vpk", db);
  root.write(kUpload + "db-copy.vpk", db);
  // The same version as the one installed: nothing is unpacked, and the same warning shows up both
  // as a finding and as an installer line.
  root.write(kUpload + "system.vpk", packageFile(packageRecipe("system", kV70, {{"bin/sh", "sh"}})));
  TreeSnapshot before = root.snapshot();
  // -v makes the plan list each file operation, for example "  write  /flash/bin/web (3 bytes)".
  RunResult plan = root.plan({"-v"});
  EXPECT_EQ(describeDifferences(before, root.snapshot()), "");
  EXPECT_EQ(plan.status, 0) << plan.out << plan.err;
  for (const char* line : {
           "scheduled actions: uninstall old-7.0\n  uninstalled old-7.0\n",
           "  db.vpk is left out: the same version is in db-copy.vpk, left out too (the installer "
           "does not say so)\n",
           "  installer: WARNING: omitting package web-7.0: newer package is already provided\n",
           "  web-old.vpk is left out: the newer web-7.1 in web.vpk supersedes it\n",
           "system-7.0: already installed: nothing is unpacked\n",
           "    WARNING: omitting package system-7.0: it is already installed\n",
           "  installer: WARNING: omitting package system-7.0: it is already installed\n",
           "signature: web-7.1: accepted: EdDSA signature valid\n",
           "  web-7.1: unpacked\n",
           "  installer: installed web-7.1\n",
           "packages after the run:\n  uninstalled old-7.0\n  installed web-7.1\n",
           "  write  /flash/bin/web (3 bytes)\n",
           "  remove /flash/bin/old\n",
           "free space after the run: flash ",
           "the run would succeed (exit 0)\n",
       })
    EXPECT_NE(plan.out.find(line), std::string::npos) << line << "\n" << plan.out;
  // There is no escape byte anywhere in the output, so no progress bar or terminal control reaches
  // the plan's text.
  EXPECT_EQ(plan.out.find("\033"), std::string::npos) << "no progress bar";
  // The real installer then does what the plan described: web installed, old removed, and neither
  // db file installed.
  EXPECT_EQ(root.run({}).status, 0);
  EXPECT_EQ(root.read("/flash/bin/web"), "web");
  EXPECT_FALSE(root.exists("/flash/bin/old"));
  EXPECT_FALSE(root.exists("/flash/bin/db"));
}

// Files named as arguments stand in for uploads, even though they live outside the root.
TEST(Plan, FilesNamedOnTheCommandLineCountAsUploaded) {
  PlanRoot root;
  ScratchDir elsewhere;
  vpk::PackageRecipe web = packageRecipe("web", kV71, {{"bin/web", "web"}});
  web.depends = std::vector<DependencyRecord>{{"db", 0, 0, 0}};
  writeFile(elsewhere / "web.vpk", packageFile(web));
  writeFile(elsewhere / "db.vpk", packageFile(packageRecipe("db", kV71, {{"bin/db", "db"}})));
  TreeSnapshot before = root.snapshot();
  // web is named before db, yet the order puts db first because web depends on it.
  RunResult plan = root.plan({elsewhere / "web.vpk", elsewhere / "db.vpk"});
  EXPECT_EQ(describeDifferences(before, root.snapshot()), "");
  EXPECT_EQ(plan.status, 0) << plan.out << plan.err;
  EXPECT_NE(plan.out.find("install order: db.vpk web.vpk\n"), std::string::npos) << plan.out;

  // A file that does not exist gives status 255 and an error naming the file, with no plan.
  RunResult missing = root.plan({elsewhere / "none.vpk"});
  EXPECT_EQ(missing.status, 255);
  EXPECT_NE(missing.err.find("none.vpk"), std::string::npos) << missing.err;
}

// The flash is replaced by a 1 MiB tmpfs and an upgrade larger than the free space is planned;
// both the plan and the installer must stop with the same status, 28.
TEST(Plan, NotEnoughRoomExitsAsTheInstallerWould) {
  PlanRoot root;
  TmpfsMount flash(root.host("/flash"), "1m");
  if (!flash.mounted()) GTEST_SKIP() << "no tmpfs here";
  // The database folder is made on the small flash and system-7.0 installed onto it, so the
  // upgrade below has an old version there to replace.
  root.makeDir("/flash/var/pdb/");
  ASSERT_EQ(root.install(packageFile(packageRecipe("system", kV70, {{"bin/sh", "sh"}})), {"-q"}).status, 0);
  std::string big;
  // Each step of a linear congruential sequence adds its top byte, until there are 700000 bytes,
  // more than half of the 1 MiB flash.
  for (uint32_t x = 1; big.size() < 700000; x = x * 1103515245u + 12345u)
    big.push_back(static_cast<char>(x >> 24));
  root.write(kUpload + "system.vpk", packageFile(packageRecipe("system", kV71, {{"bin/sh", big}})));
  int installer = -1;
  RunResult plan = planThenInstall(root, installer);
  // The plan predicts the installer's status; the message gives the free space and ends with ":
  // not enough".
  EXPECT_EQ(plan.status, 28) << plan.out << plan.err;
  EXPECT_EQ(installer, 28);
  EXPECT_NE(plan.out.find("installer: ERROR: upgrade failed, free "), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find(": not enough\n"), std::string::npos) << plan.out;
}

// Each case gives the plan its flags and the installer its matching flags or marker file, and
// checks that both reach the same status.
TEST(Plan, TakesTheInstallersFlagsAndTheDowngradeMarker) {
  constexpr uint32_t kV69 = makeVersion(6, 9, 'f', 0);
  const std::string older = packageFile(packageRecipe("system", kV69, {{"bin/sh", "sh 6.9"}}));
  const std::string same = packageFile(packageRecipe("system", kV70, {{"bin/sh", "sh"}}));
  struct Case {
    const char* what;
    std::string upload;
    std::vector<std::string> planArgs;
    std::vector<std::string> installerArgs;
    const char* marker;  // written into the root for the installer; null: none
    int status;
    std::vector<std::string> said;
  };
  // A downgrade with no flag and no marker is refused with exit 1; -down on both sides lets it
  // through.
  const Case cases[] = {
      {"a downgrade, refused", older, {}, {}, nullptr, 1,
       {"installer: WARNING: omitting package system-6.9: newer package system-7.0 is already installed\n",
        "the run would fail and change nothing (exit 1): /flash/rw/pckg/up.vpk (system-6.9) is refused\n"}},
      {"a downgrade with -down", older, {"-down"}, {"-down"}, nullptr, 0,
       {"replaced system-7.0 by system-6.9\n", "the run would succeed (exit 0)\n"}},
      {"a downgrade with the marker", older, {"--downgrade-marker"}, {}, "", 0,
       {"replaced system-7.0 by system-6.9\n"}},
      {"a downgrade below the marker's limit", older, {"--downgrade-marker=7.0"}, {},
       "117440512\n", 0, {"installer: WARNING: ommitting package system-6.9: not allowed\n",
                           "packages after the run: no change\n"}},
      {"the installed version again", same, {}, {}, nullptr, 0,
       {"system-7.0: already installed: nothing is unpacked\n"}},
      {"the installed version again with --reinstall", same, {"--reinstall"}, {"--reinstall"}, nullptr, 0,
       {"  installer: Resuming upgrade...\n", "the run would succeed (exit 0)\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlanRoot root;
    root.write(kUpload + "up.vpk", c.upload);
    TreeSnapshot before = root.snapshot();
    RunResult plan = root.plan(c.planArgs);
    EXPECT_EQ(describeDifferences(before, root.snapshot()), "") << "the plan changed the root";
    EXPECT_EQ(plan.status, c.status) << plan.out << plan.err;
    for (const std::string& line : c.said) EXPECT_NE(plan.out.find(line), std::string::npos) << line << plan.out;
    // The marker is written only after the plan and its snapshot check, so the plan learns of it
    // only through its flag and the unchanged-root check still holds.
    if (c.marker != nullptr) root.write("/ram/DOWNGRADE", c.marker);
    EXPECT_EQ(root.run(c.installerArgs).status, c.status) << "the installer agrees";
  }
  // A marker that is neither a version nor a code makes the plan exit with status 2 and a usage
  // message, before it looks at any root.
  PlanRoot root;
  RunResult bad = root.plan({"--downgrade-marker=soon"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "vpk: plan: bad downgrade marker \"soon\" (a version such as 7.0, or a version code)\n");
}

// Each case sets up a root whose outcome the plan must state in its own words, and the real
// installer must then return the same status.
TEST(Plan, TellsOutcomesInItsOwnWords) {
  struct Case {
    const char* what;
    void (*setUp)(const PlanRoot&);
    int status;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"a file below the downgrade limit beside one above it",
       [](const PlanRoot& root) {
         // The marker allows nothing older than 7.0, so old.vpk (6.9) is left out for being below
         // it, while new.vpk (7.1) replaces system-7.0.
         root.write("/ram/DOWNGRADE", std::to_string(kV70) + "\n");
         root.write(kUpload + "old.vpk",
                    packageFile(packageRecipe("system", makeVersion(6, 9, 'f', 0), {{"bin/sh", "sh 6.9"}})));
         root.write(kUpload + "new.vpk", packageFile(packageRecipe("system", kV71, {{"bin/sh", "sh 7.1"}})));
       },
       0,
       {"  old.vpk is left out: it is older than 7.0, the oldest version the downgrade marker allows\n",
        "install order: new.vpk\n", "  replaced system-7.0 by system-7.1\n"}},
      {"a new bundle leaving an old member out, downloaded",
       [](const PlanRoot& root) {
         // The old bundle, kit-7.0 with members web and db, is installed first by a real run.
         vpk::PackageRecipe old = bundleHeader(true);
         old.version = kV70;
         root.write(kUpload + "kit.vpk",
                    bundleFile(old, std::nullopt,
                               {packageRecipe("web", kV70, {{"bin/web", "web"}}),
                                packageRecipe("db", kV70, {{"bin/db", "db"}})}));
         // The run's status is checked inside setUp, because the case's own checks start only
         // after it.
         EXPECT_EQ(root.run({}).status, 0);
         // Downloaded: the run lets the name db go.
         root.write("/rw/pckg/.download/kit.vpk", bundleFile(bundleHeader(true), std::nullopt, {member("web")}));
       },
       0,
       {"  member web-7.1: unpacked\n  uninstalled db-7.0\n  verdict: installed\n"}},
      {"a package conflicting with an installed one",
       [](const PlanRoot& root) {
         // web, once installed, conflicts with proxy; the proxy upload then passes the checks but
         // is installed disabled, and the run still exits 0.
         vpk::PackageRecipe web = packageRecipe("web", kV71, {{"bin/web", "web"}});
         web.conflicts = std::vector<DependencyRecord>{{"proxy", 0, 0, 0}};
         EXPECT_EQ(root.install(packageFile(web), {"-q"}).status, 0);
         root.write(kUpload + "proxy.vpk", packageFile(packageRecipe("proxy", kV71, {{"bin/proxy", "p"}})));
       },
       0,
       {"  proxy-7.1: passes the checks, installed disabled (a conflict)\n", "  proxy-7.1: unpacked (disabled)\n",
        "  installed proxy-7.1 (disabled)\n"}},
      {"a name no package would serve any longer",
       [](const PlanRoot& root) {
         // db-7.0 provides the name sql and the 7.1 upload does not, so after the upgrade no
         // enabled package would serve sql; the run fails with exit 1 and nothing changes.
         vpk::PackageRecipe db = packageRecipe("db", kV70, {{"bin/db", "db"}});
         db.provides = std::vector<DependencyRecord>{{"sql", 0, 0, 0}};
         EXPECT_EQ(root.install(packageFile(db), {"-q"}).status, 0);
         root.write(kUpload + "db.vpk", packageFile(packageRecipe("db", kV71, {{"bin/db", "db 7.1"}})));
       },
       1,
       {"packages after the run: no change\n",
        "the run would fail and change nothing (exit 1): no enabled package would serve sql any longer\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlanRoot root;
    c.setUp(root);
    int installer = -1;
    RunResult plan = planThenInstall(root, installer);
    EXPECT_EQ(plan.status, c.status) << plan.out << plan.err;
    EXPECT_EQ(installer, c.status) << "the installer agrees";
    for (const std::string& line : c.said) EXPECT_NE(plan.out.find(line), std::string::npos) << line << plan.out;
  }
}

// The JSON plan against the text plan of the same root: the same status,
// order, left-out reasons, verdicts, changes and file operations; every
// finding of a step in the text's words, and marked said exactly when the
// installer's lines have it. Then what each case turns on, by JSON pointer.
TEST(Plan, JsonTellsWhatTheTextTells) {
  using nlohmann::json;
  // The expected values are pairs of a JSON pointer and the value that must be found there.
  struct Case {
    const char* what;
    void (*setUp)(const PlanRoot&);
    int status;
    std::vector<std::pair<std::string, json>> expected;
  };
  // The cases cover a refused package, a bundle with one refused member, a file left out for a
  // newer one, and a run that succeeds.
  const Case cases[] = {
      {"a package missing a dependency",
       [](const PlanRoot& root) { root.write(kUpload + "web.vpk", packageFile(member("web", {{"db", 0, 0, 0}}))); },
       1,
       {{"/steps/0/verdict", "refused"},
        {"/steps/0/head/verdict", "refused"},
        {"/steps/0/head/findings/0/kind", "missing_dependency"},
        {"/steps/0/head/findings/0/level", "error"},
        {"/steps/0/head/findings/0/subject", "web-7.1"},
        {"/steps/0/head/findings/0/other", "db"},
        {"/steps/0/head/findings/0/said", true},
        {"/refused_file", kUpload + "web.vpk"},
        {"/changes", json::array()}}},
      {"a bundle whose member is refused",
       [](const PlanRoot& root) {
         root.write(kUpload + "kit.vpk",
                    bundleFile(bundleHeader(true), std::nullopt, {member("db"), member("web", {{"cache", 0, 0, 0}})}));
       },
       1,
       {{"/files/0/bundle", true},
        {"/files/0/image_only", true},
        {"/files/0/members/1/name", "web"},
        {"/steps/0/verdict", "bundle_not_installed"},
        {"/steps/0/head/verdict", "install"},
        {"/steps/0/members/0/verdict", "install"},
        {"/steps/0/members/1/verdict", "refused"},
        {"/steps/0/members/1/findings/0/kind", "missing_dependency"},
        {"/steps/0/members/1/findings/0/other", "cache"},
        {"/steps/0/members/1/findings/0/said", false},
        {"/steps/0/members/1/findings/1/kind", "member_refused"},
        {"/steps/0/failure/kind", "member_failed"},
        {"/steps/0/failure/subject", "kit-7.1"}}},
      {"a file left out for a newer one",
       [](const PlanRoot& root) {
         root.write(kUpload + "web.vpk", packageFile(packageRecipe("web", kV71, {{"bin/web", "web"}})));
         root.write(kUpload + "web-old.vpk", packageFile(packageRecipe("web", kV70, {{"bin/web", "old"}})));
       },
       0,
       {{"/left_out/0/file", kUpload + "web-old.vpk"},
        {"/left_out/0/by", kUpload + "web.vpk"},
        {"/left_out/0/finding/kind", "newer_found"},
        {"/left_out/0/finding/subject", "web-7.0"},
        {"/left_out/0/finding/said", true},
        {"/order", json::array({kUpload + "web.vpk"})}}},
      {"a run that succeeds, after a scheduled uninstall",
       [](const PlanRoot& root) {
         EXPECT_EQ(root.install(packageFile(packageRecipe("old", kV70, {{"bin/old", "old"}})), {"-q"}).status, 0);
         root.write("/ram/pdb/old/schedule", "uninstall\n");
         root.write(kUpload + "system.vpk", packageFile(packageRecipe("system", kV71, {{"bin/sh", "sh 7.1"}})));
       },
       0,
       {{"/scheduled", json::array({"uninstalled old-7.0"})},
        {"/steps/0/verdict", "installed"},
        {"/steps/0/head/replaces", "system-7.0"},
        {"/steps/0/head/findings", json::array()},
        {"/changes", json::array({"uninstalled old-7.0", "replaced system-7.0 by system-7.1"})},
        {"/after", json::array({{{"name", "system"}, {"version", "7.1"}, {"disabled", false}}})},
        {"/free_space/enough", true},
        {"/refused_file", nullptr},
        {"/ending", nullptr}}},
  };
  // Keeps what follows the last '/', so "/flash/rw/pckg/web.vpk" becomes "web.vpk"; a path with no
  // '/' comes back whole, because npos plus one wraps round to 0.
  auto base = [](const json& path) {
    const std::string text = path.get<std::string>();
    return text.substr(text.rfind('/') + 1);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlanRoot root;
    c.setUp(root);
    const RunResult text = root.plan();
    // The text plan and the JSON plan are made from the same root, with nothing run between them.
    const RunResult plan = root.plan({"--json"});
    // Parsing without exceptions: output that is not JSON comes back as discarded, and the test
    // stops there, printing that output.
    const json j = json::parse(plan.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << plan.out << plan.err;
    EXPECT_EQ(text.status, c.status) << text.out << text.err;
    EXPECT_EQ(plan.status, c.status);
    EXPECT_EQ(j.at("status"), c.status);
    EXPECT_EQ(j.at("would_succeed"), c.status == 0);
    EXPECT_EQ(j.at("root"), root.path());
    auto told = [&](const std::string& line) {
      EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    };

    // Rebuilds the text's order line from the JSON, for example "install order: web.vpk"; an empty
    // order must read "install order: nothing to install".
    std::string order = "install order:";
    for (const json& path : j.at("order")) order += " " + base(path);
    told(order + (j.at("order").empty() ? " nothing to install\n" : "\n"));
    for (const json& left : j.at("left_out"))
      told("  " + base(left.at("file")) + " is left out: " + left.at("reason").get<std::string>() + "\n");
    const json& installer = j.at("installer");
    // Each line the installer printed must appear in the text under "  installer: ".
    for (const json& line : installer) told("  installer: " + line.get<std::string>() + "\n");
    // The text prefixes a finding by its level: an error or warning is indented four spaces behind
    // "ERROR: " or "WARNING: ", while any other level is indented two spaces behind its subject,
    // as in "  proxy-7.1: passes the checks...".
    auto checkFinding = [&](const json& finding, bool inSteps) {
      const std::string level = finding.at("level").get<std::string>();
      const std::string words = finding.at("text").get<std::string>();
      const std::string prefix = level == "error" ? "ERROR: " : level == "warning" ? "WARNING: " : "";
      // said is true exactly when the installer printed the prefixed words as a whole line; a
      // finding that is only part of some line counts as unsaid.
      const bool heard = std::find(installer.begin(), installer.end(), prefix + words) != installer.end();
      EXPECT_EQ(finding.at("said"), heard) << finding.dump();
      if (inSteps)
        told(prefix.empty() ? "  " + finding.at("subject").get<std::string>() + ": " + words + "\n"
                            : "    " + prefix + words + "\n");
    };
    // For a left-out file, only said is checked here; its words already reach the text as the
    // reason on its "is left out" line.
    for (const json& left : j.at("left_out")) checkFinding(left.at("finding"), false);
    size_t verdicts = 0;
    // Counts "\n  verdict: " in the text, stepping one past each match, so the JSON must have
    // exactly one step for each verdict line.
    for (size_t at = 0; (at = text.out.find("\n  verdict: ", at)) != std::string::npos; ++at) ++verdicts;
    EXPECT_EQ(j.at("steps").size(), verdicts);
    for (const json& step : j.at("steps")) {
      // Each step's section opens with its file's base name and a colon.
      told(base(step.at("file")) + ": ");
      for (const json& finding : step.at("head").at("findings")) checkFinding(finding, true);
      for (const json& member : step.at("members"))
        for (const json& finding : member.at("findings")) checkFinding(finding, true);
      // failure is null when the step did not fail.
      if (!step.at("failure").is_null()) checkFinding(step.at("failure"), true);
    }
    // ending is checked for said but is not told among the step lines.
    if (!j.at("ending").is_null()) checkFinding(j.at("ending"), false);
    for (const json& line : j.at("changes")) told("  " + line.get<std::string>() + "\n");
    // An empty change list must show in the text as "no change".
    if (j.at("changes").empty()) told("packages after the run: no change\n");
    const json& operations = j.at("file_operations");
    // The counts are dumped as JSON numbers, so the line reads for example "file operations: 3 (1
    // files written, 0 moved, 0 links, 2 removals)".
    told("file operations: " + operations.at("count").dump() + " (" + operations.at("written").dump() +
         " files written, " + operations.at("moved").dump() + " moved, " + operations.at("links").dump() +
         " links, " + operations.at("removals").dump() + " removals)\n");

    for (const auto& [pointer, value] : c.expected) {
      const json::json_pointer at(pointer);
      // A pointer missing from the JSON compares as the string "(missing)", so the failure names
      // the pointer and the loop goes on.
      EXPECT_EQ(j.contains(at) ? j.at(at) : json("(missing)"), value) << pointer;
    }
  }
}
