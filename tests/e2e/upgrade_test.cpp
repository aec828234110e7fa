// The upgrade run from end to end: package files found in the upload and
// download directories, installed all or nothing, with the names check,
// markers, stored images, the free-space check and the post-install log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "model/version.h"
#include "package/format.h"
#include "support/fake_root.h"
#include "support/install_root.h"
#include "support/packages.h"
#include "support/scratch.h"

namespace {

// Each package's records live below this folder: the tests read name/disabled, name/image and so
// on here.
const std::string kDb = "/flash/var/pdb/";
// This is the folder upload() writes to when no folder is given.
const std::string kUpload = "/flash/rw/pckg/";
// When it holds package files and no IGNORE file, this folder is taken instead of the upload
// folders (see DownloadDirectoryComesFirstUnlessIgnored).
const std::string kDownload = "/rw/pckg/.download/";
// Versions compare in order, so kV70 counts as older than kV72 in the downgrade checks.
constexpr uint32_t kV70 = makeVersion(7, 0, 'f', 0);
constexpr uint32_t kV71 = makeVersion(7, 1, 'f', 0);
constexpr uint32_t kV72 = makeVersion(7, 2, 'f', 0);

// Every test, and every case within a test, builds a fresh Root, so no installed package, marker
// or log carries over from one to the next.
struct Root : InstallRoot {
  // Installs a package from standard input, as the starting point of a test.
  void installed(const vpk::PackageRecipe& recipe) const {
    // The -q keeps this setup install from adding its own "installed" line, so messages() shows
    // only the run under test.
    RunResult r = install(packageFile(recipe), {"-q"});
    ASSERT_EQ(r.status, 0) << recipe.name << r.out;
  }
  void upload(const std::string& name, const std::string& file,
              const std::string& directory = kUpload) const {
    write(directory + name, file);
  }
  // With no arguments it is the plain run. args and env add flags such as -q or --safe, and
  // environment settings such as bootimage=1.
  RunResult upgrade(std::vector<std::string> args = {}, const EnvChanges& env = {}) const {
    return run(args, env);
  }
};

// The package with its compressed payload damaged (the file's length and
// header stay right, so only unpacking finds out).
std::string corruptPayloadFile(const vpk::PackageRecipe& recipe) {
  vpk::Container container = signedPackage(recipe);
  std::string& data = container.find(part::Payload)->data;
  // This sets at most six bytes, indexes 2 to 7, to 0xff. A 20-byte payload gets six bytes
  // changed; a payload of 2 bytes or fewer is left as it was.
  for (size_t i = 2; i < data.size() && i < 8; ++i) data[i] = '\xff';
  return vpk::serialise(container);
}

bool saysInstalled(const std::string& messages) {
  // This matches "installed " only at the very start or just after a newline, so it cannot be
  // fooled by "installed" appearing inside an ERROR line.
  return messages.rfind("installed ", 0) == 0 || messages.find("\ninstalled ") != std::string::npos;
}

// This builds a recipe that declares the names it provides, for the tests of the names check.
vpk::PackageRecipe provider(const std::string& name, uint32_t version,
                          std::vector<DependencyRecord> provides, const FileList& files = {}) {
  vpk::PackageRecipe recipe = packageRecipe(name, version, files);
  recipe.provides = std::move(provides);
  return recipe;
}

}  // namespace

TEST(Upgrade, InstallsUploadedPackagesInDependencyOrder) {
  Root root;
  root.installed(packageRecipe("system", kV71, {{"bin/sh", "sh 7.1"}}));
  vpk::PackageRecipe web = packageRecipe("web", kV72, {{"bin/web", "web"}});
  // The installed system is 7.1 and web needs 7.2, so web only goes in if system-7.2 is installed
  // first, as the expected messages show.
  web.depends = std::vector<DependencyRecord>{{"system", kV72, 0, 0}};
  root.upload("web.vpk", packageFile(web));
  root.upload("system.vpk", packageFile(packageRecipe("system", kV72, {{"bin/sh", "sh 7.2"}})));
  RunResult r = root.upgrade();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(root.messages(), "installed system-7.2\ninstalled web-7.2\n");
  EXPECT_EQ(root.read("/flash/bin/sh"), "sh 7.2");
  EXPECT_EQ(root.read("/flash/bin/web"), "web");
  // The marker is written after a run that changes packages. NothingToInstall removes it to show
  // that an idle run does not write it again.
  EXPECT_TRUE(root.exists("/flash/PCKGS_CHANGED"));
  // Stored-image packages are the contrast: their upload files are moved away (see the ImageOnly
  // test).
  EXPECT_TRUE(root.exists(kUpload + "web.vpk")) << "a plain package's file stays where it was";
}

TEST(Upgrade, AnyFailingPackageLeavesTheInstalledTreeAsItWas) {
  struct Case {
    const char* what;
    std::string file;
    std::string message;
  };
  // The good package is uploaded next to each bad one, so all-or-nothing means web must also stay
  // at 7.1.
  const vpk::PackageRecipe good = packageRecipe("web", kV72, {{"bin/web", "web 7.2"}});
  const vpk::PackageRecipe bad = packageRecipe("kite", kV72, {{"bin/kite", "kite 7.2"}});
  vpk::PackageRecipe foreign = bad;
  foreign.architecture = "mipsbe";
  vpk::PackageRecipe needy = bad;
  needy.depends = std::vector<DependencyRecord>{{"absent", 0, 0, 0}};
  // An unsigned file, a tampered file and a damaged payload all give the same message, "broken
  // package".
  const Case cases[] = {
      {"broken", corruptPayloadFile(bad),
       "ERROR: installation of kite-7.2 failed: broken package\n"},
      {"unsigned", unsignedPackageFile(bad),
       "ERROR: installation of kite-7.2 failed: broken package\n"},
      {"tampered", tamperedPackageFile(bad),
       "ERROR: installation of kite-7.2 failed: broken package\n"},
      {"other architecture", packageFile(foreign),
       "ERROR: can not install kite-7.2: it is not made for i386, but for mipsbe\n"},
      {"missing dependency", packageFile(needy),
       "ERROR: can not install kite-7.2: absent is not installed, but is required\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Root root;
    root.installed(packageRecipe("web", kV71, {{"bin/web", "web 7.1"}}));
    root.installed(packageRecipe("kite", kV71, {{"bin/kite", "kite 7.1"}}));
    root.upload("a-web.vpk", packageFile(good));
    root.upload("b-kite.vpk", c.file);
    TreeSnapshot before = root.tree();
    RunResult r = root.upgrade();
    // An empty difference means every file under the root, markers included, is byte-for-byte
    // unchanged.
    EXPECT_EQ(describeDifferences(before, root.tree()), "");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(root.messages(), c.message);
    EXPECT_FALSE(saysInstalled(root.messages())) << root.messages();
  }
}

TEST(Upgrade, DownloadDirectoryComesFirstUnlessIgnored) {
  struct Case {
    const char* what;
    bool download, upload, secondUpload, ignore;
    std::string installed;
  };
  // Only the first folder that has packages is used. In "download wins", dl is installed alone
  // even though up and var are there too. The IGNORE file makes the upload folder count again.
  // /flash/var/pckg/ is used only when neither of the others has a file.
  const Case cases[] = {
      {"download wins", true, true, true, false, "installed dl-7.1\n"},
      {"ignored download", true, true, false, true, "installed up-7.1\n"},
      {"empty download", false, true, true, false, "installed up-7.1\n"},
      {"second upload directory last", false, false, true, false, "installed var-7.1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Root root;
    root.installed(packageRecipe("system", kV71));
    if (c.download) root.upload("dl.vpk", packageFile(packageRecipe("dl", kV71)), kDownload);
    if (c.upload) root.upload("up.vpk", packageFile(packageRecipe("up", kV71)));
    if (c.secondUpload) root.upload("var.vpk", packageFile(packageRecipe("var", kV71)), "/flash/var/pckg/");
    if (c.ignore) root.write(kDownload + "IGNORE", "");
    RunResult r = root.upgrade();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(root.messages(), c.installed);
  }
}

TEST(Upgrade, DowngradeMarkerAllowsOlderPackagesDownToItsLimit) {
  struct Case {
    const char* what;
    const char* marker;  // null: no marker
    std::string messages;
  };
  // This is the decimal text of the same number as kV70. A limit equal to the uploaded package's
  // version still lets it in.
  const std::string limit = std::to_string(makeVersion(7, 0, 'f', 0));
  const Case cases[] = {
      {"no marker", nullptr,
       "WARNING: omitting package kite-7.0: newer package kite-7.2 is already installed\n"},
      {"empty marker", "", "installed kite-7.0\n"},
      {"limit at the package", limit.c_str(), "installed kite-7.0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Root root;
    root.installed(packageRecipe("kite", kV72, {{"bin/kite", "7.2"}}));
    root.upload("kite.vpk", packageFile(packageRecipe("kite", kV70, {{"bin/kite", "7.0"}})));
    // Even an empty marker allows the downgrade. Only a missing marker keeps 7.2, with a warning.
    if (c.marker != nullptr) root.write("/ram/DOWNGRADE", c.marker);
    RunResult r = root.upgrade();
    EXPECT_EQ(root.messages(), c.messages);
    EXPECT_EQ(root.read("/flash/bin/kite"), c.marker != nullptr ? "7.0" : "7.2");
  }
}

TEST(Upgrade, NameNoLongerProvidedAbandonsTheUpgradeUnlessDownloaded) {
  // The same upload is tried from each folder, because the names check treats them differently.
  for (const std::string& directory : {kUpload, kDownload}) {
    SCOPED_TRACE(directory);
    Root root;
    // The old system provides dns, and the new one does not.
    root.installed(provider("system", kV71, {{"dns", 0, 0, 0}}, {{"bin/sh", "7.1"}}));
    root.upload("system.vpk", packageFile(packageRecipe("system", kV72, {{"bin/sh", "7.2"}})), directory);
    TreeSnapshot before = root.tree();
    RunResult r = root.upgrade();
    if (directory == kUpload) {
      // Status 1 comes with nothing installed. Files from the download folder skip this check.
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(root.messages(), "ERROR: missing package dns\n");
      EXPECT_EQ(describeDifferences(before, root.tree()), "");
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(root.messages(), "installed system-7.2\n");
      EXPECT_EQ(root.read("/flash/bin/sh"), "7.2");
    }
  }
}

TEST(Upgrade, DisabledProviderOfALostNameIsEnabled) {
  Root root;
  root.installed(provider("system", kV71, {{"dns", 0, 0, 0}}));
  root.installed(provider("resolver", kV71, {{"dns", 0, 0, 0}}, {{"bin/resolver", "r"}}));
  // The "auto" content marks resolver as disabled. The run enables it first, because it is the
  // only one left to provide dns once system-7.2 no longer does.
  root.write(kDb + "resolver/disabled", "auto\n");
  root.upload("system.vpk", packageFile(packageRecipe("system", kV72)));
  RunResult r = root.upgrade();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(root.messages(), "enabled resolver-7.1\ninstalled system-7.2\n");
  EXPECT_FALSE(root.exists(kDb + "resolver/disabled"));
  EXPECT_EQ(root.read("/flash/bin/resolver"), "r");
}

TEST(Upgrade, ImageOnlyPackagesBecomeStoredImagesAndTheBootImageIsLinked) {
  Root root;
  root.installed(packageRecipe("system", kV71));
  vpk::PackageRecipe data = packageRecipe("maps", kV71);
  // This recipe has bulk data and no file list. The whole package file ends up as maps/image, and
  // its upload file is removed.
  data.bulkData = std::string(5000, 'm');
  vpk::PackageRecipe kernel = packageRecipe("kernel", kV71, {{"boot/kernel", "k"}});
  // With the boot image flag and bootimage=1 set in the run's environment, the package file
  // becomes /flash/bootimage. The package's record then holds a symbolic link to it, not a second
  // copy.
  kernel.flags = PackageInfo::kBootImageFlag;
  kernel.bulkData = "boot";
  const std::string dataFile = packageFile(data);
  const std::string kernelFile = packageFile(kernel);
  root.upload("maps.vpk", dataFile);
  root.upload("kernel.vpk", kernelFile);
  RunResult r = root.upgrade({"-q"}, {{"bootimage", "1"}});
  EXPECT_EQ(r.status, 0);
  TreeSnapshot t = root.snapshot();
  EXPECT_EQ(root.read(kDb + "maps/image"), dataFile);
  EXPECT_FALSE(root.exists(kUpload + "maps.vpk"));
  EXPECT_EQ(root.read("/flash/bootimage"), kernelFile);
  // snapshot() shows a symbolic link as "link TARGET", so this checks that kernel/image is a link
  // and not a regular file.
  EXPECT_EQ(t[kDb + "kernel/image"], "link /flash/bootimage");
  EXPECT_FALSE(root.exists(kUpload + "kernel.vpk"));
  EXPECT_TRUE(root.exists("/flash/UPGRADED"));
}

// A stored image and the boot image keep the permission bits of the package
// file they were read from, without set-id or sticky bits; a package read
// from standard input has no file of its own, and its image gets rw-r--r--.
TEST(Upgrade, StoredImagesAndTheBootImageKeepThePackageFilesMode) {
  Root root;
  root.installed(packageRecipe("system", kV71));
  vpk::PackageRecipe maps = packageRecipe("maps", kV71);
  maps.bulkData = "maps";
  vpk::PackageRecipe fonts = packageRecipe("fonts", kV71);
  fonts.bulkData = "fonts";
  root.write(kUpload + "maps.vpk", packageFile(maps), 0644);
  root.write(kUpload + "fonts.vpk", packageFile(fonts), 0640);
  // 06755 carries setuid and setgid. The boot image made from this file must come out as 0755.
  root.write(kUpload + "kernel.vpk", packageFile(kernelRecipe(kV71)), 06755);
  ASSERT_EQ(root.upgrade({"-q"}, {{"bootimage", "1"}}).status, 0);
  vpk::PackageRecipe streamed = packageRecipe("tones", kV71);
  streamed.bulkData = "tones";
  ASSERT_EQ(root.install(packageFile(streamed), {"-q"}).status, 0);
  auto mode = [&](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(root.host(path).c_str(), &st), 0) << path;
    char text[8];
    // The mask keeps the set-id and sticky bits as well as rwx, so a set-id bit left on an image
    // would show in the text. For example, 06755 prints as "6755".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string(text);
  };
  EXPECT_EQ(mode(kDb + "maps/image"), "0644");
  EXPECT_EQ(mode(kDb + "fonts/image"), "0640");
  EXPECT_EQ(mode("/flash/bootimage"), "0755");
  EXPECT_EQ(mode(kDb + "tones/image"), "0644");
}

TEST(Upgrade, NothingToInstallChangesNothingAndAnEmptySystemFails) {
  Root root;
  // An empty root with nothing uploaded fails with status 1.
  RunResult empty = root.upgrade();
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(root.messages(), "ERROR: router installation failed!!!\n");

  Root installed;
  installed.installed(packageRecipe("system", kV71));
  // The setup install left this marker behind. Removing it lets the snapshot comparison catch the
  // marker being written again.
  std::remove(installed.host("/flash/PCKGS_CHANGED").c_str());
  TreeSnapshot before = installed.snapshot();
  RunResult r = installed.upgrade();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(describeDifferences(before, installed.snapshot()), "");
  // The manifest is written by --safe runs (see SafeRunSaves...). A plain idle run must not leave
  // one.
  EXPECT_FALSE(installed.exists("/ram/MANIFEST"));
}

TEST(Upgrade, NotEnoughRoomOnFlashDiscardsEverything) {
  Root root;
  TmpfsMount flash(root.host("/flash"), "1m");
  if (!flash.mounted()) GTEST_SKIP() << "no tmpfs here";
  // A fresh tmpfs mount starts out empty, so the database folder is made again before the setup
  // install writes to it.
  root.makeDir(kDb);
  root.installed(packageRecipe("system", kV71, {{"bin/sh", "7.1"}}));
  // Incompressible, so that the upload itself fits and its payload does not.
  std::string big;
  // This is a linear congruential sequence, keeping the top byte of each step. About 700 kB of it
  // does not compress, so the upload fits in the 1 MiB flash, but the upload plus its unpacked
  // copy of roughly 700 kB does not.
  for (uint32_t x = 1; big.size() < 700000; x = x * 1103515245u + 12345u)
    big.push_back(static_cast<char>(x >> 24));
  root.upload("system.vpk", packageFile(packageRecipe("system", kV72, {{"bin/sh", big}})));
  TreeSnapshot before = root.tree();
  RunResult r = root.upgrade();
  // The test expects exit status 28, and the message reports the free space and what the upgrade
  // needs.
  EXPECT_EQ(r.status, 28);
  const std::string m = root.messages();
  EXPECT_EQ(m.rfind("ERROR: upgrade failed, free ", 0), 0u) << m;
  EXPECT_NE(m.find(" kB disk space for a upgrade\n"), std::string::npos) << m;
  EXPECT_EQ(describeDifferences(before, root.tree()), "");
}

TEST(Upgrade, SafeRunSavesTheOperationsForALaterCommit) {
  Root root;
  root.installed(packageRecipe("system", kV71, {{"bin/sh", "7.1"}}));
  root.upload("system.vpk", packageFile(packageRecipe("system", kV72, {{"bin/sh", "7.2"}})));
  RunResult r = root.upgrade({"-q", "--safe"});
  EXPECT_EQ(r.status, 0);
  // A safe run leaves /flash alone. Its changes are only listed in /ram/MANIFEST, one line per
  // operation, such as "M /flash/bin/sh ...".
  EXPECT_EQ(root.read("/flash/bin/sh"), "7.1");
  ASSERT_TRUE(root.exists("/ram/MANIFEST"));
  EXPECT_NE(root.read("/ram/MANIFEST").find("M /flash/bin/sh "), std::string::npos);
  RunResult commit = root.runInside({"--commit"});
  // A status of -2 from runInside means the commit could not get a private mount namespace, so the
  // test is skipped rather than failed.
  if (commit.status == -2) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(commit.status, 0) << commit.err;
  EXPECT_EQ(root.read("/flash/bin/sh"), "7.2");
  EXPECT_TRUE(root.exists("/flash/PCKGS_CHANGED"));
}

TEST(Upgrade, SafeRunRefusesOperationsTheTextFormCannotHold) {
  Root root;
  root.installed(packageRecipe("system", kV71));
  // A space in the path cannot be written in the manifest's text form, so the safe run must refuse
  // it before it changes anything.
  root.upload("odd.vpk", packageFile(packageRecipe("odd", kV71, {{"bin/two words", "x"}})));
  TreeSnapshot before = root.tree();
  RunResult r = root.upgrade({"--safe"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(root.exists("/ram/MANIFEST"));
  EXPECT_NE(root.messages().find("ERROR: "), std::string::npos) << root.messages();
  EXPECT_EQ(describeDifferences(before, root.tree()), "") << "temporary files are cleaned up";
}

TEST(Upgrade, PostLogKeepsEarlierLinesAcrossRuns) {
  Root root;
  root.installed(packageRecipe("system", kV71));
  // The trailing line without a newline is dropped, while the blank line is kept, as the expected
  // log shows.
  root.write("/flash/postlog", "old line\n\nlast line without feed");
  root.upload("web.vpk", packageFile(packageRecipe("web", kV71)));
  ASSERT_EQ(root.upgrade().status, 0);
  EXPECT_EQ(root.read("/flash/postlog"), "old line\n\ninstalled web-7.1\n");
  // Removing the upload leaves the next runs with no package files at all.
  std::remove(root.host(kUpload + "web.vpk").c_str());

  // A quiet run says nothing and leaves the log alone; a run without
  // package files appends.
  root.upgrade({"-q"});
  EXPECT_EQ(root.read("/flash/postlog"), "old line\n\ninstalled web-7.1\n");
  // A schedule file in /ram makes the next run disable web, and that line is appended to the log.
  root.write("/ram/pdb/web/schedule", "disable\n");
  root.upgrade();
  EXPECT_EQ(root.read("/flash/postlog"), "old line\n\ninstalled web-7.1\ndisabled web-7.1\n");

  // Lines printed before the log is loaded still come after the old ones.
  root.write("/ram/pdb/web/schedule", "enable\n");
  root.upload("kite.vpk", packageFile(packageRecipe("kite", kV71)));
  root.upgrade();
  EXPECT_EQ(root.read("/flash/postlog"),
            "old line\n\ninstalled web-7.1\ndisabled web-7.1\nenabled web-7.1\ninstalled kite-7.1\n");
}

TEST(Upgrade, PackageTheUserDisabledIsUpgradedDisabled) {
  Root root;
  root.installed(packageRecipe("system", kV71));
  root.installed(packageRecipe("web", kV71, {{"bin/web", "7.1"}}));
  // The "user" content makes the upgrade keep web disabled. Its new files go under /flash/x/web
  // rather than /flash, and the disabled record keeps its reason.
  root.write(kDb + "web/disabled", "user\n");
  root.upload("web.vpk", packageFile(packageRecipe("web", kV72, {{"bin/web", "7.2"}})));
  RunResult r = root.upgrade();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(root.messages(), "installed web-7.2\n");
  EXPECT_EQ(root.read("/flash/x/web/bin/web"), "7.2");
  EXPECT_FALSE(root.exists("/flash/bin/web"));
  EXPECT_EQ(root.read(kDb + "web/disabled"), "user\n");
}
