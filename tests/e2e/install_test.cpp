// Installing from standard input and the upgrade run, from end to end: the
// real binary against a throw-away root, judged by its exit status, its
// message lines (kept in /flash/postlog) and the whole tree it leaves.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "model/version.h"
#include "package/format.h"
#include "support/fake_root.h"
#include "support/golden.h"
#include "support/install_root.h"
#include "support/packages.h"
#include "support/scratch.h"

namespace {

const std::string kDb = "/flash/var/pdb/";
const std::string kUpload = "/flash/rw/pckg/";
constexpr uint32_t kV71 = makeVersion(7, 1, 'f', 0);
constexpr uint32_t kV72 = makeVersion(7, 2, 'f', 0);

using Root = InstallRoot;

// What changed from before to after, one line per path.
std::string changes(const TreeSnapshot& before, const TreeSnapshot& after) {
  return describeDifferences(before, after);
}


vpk::Part trailerPart(int32_t type, const std::string& data) {
  vpk::Part p;
  p.type = static_cast<uint16_t>(type);
  p.data = data;
  return p;
}

// An image-only boot-image package that also carries a payload.
vpk::PackageRecipe bootImageRecipe() {
  vpk::PackageRecipe recipe = packageRecipe("kernel", kV71, {{"boot/vmlinux", "kernel bytes"}});
  recipe.flags = PackageInfo::kBootImageFlag;
  recipe.bulkData = std::string(100, 'k');
  return recipe;
}

}  // namespace

// ---------------------------------------------------------------------------
// Installing one package file from standard input

TEST(StreamInstall, InstallsFilesDatabaseEntryAndChangeMarker) {
  Root root;
  TreeSnapshot before = root.tree();
  RunResult r = root.install(packageFile(packageRecipe("kite", kV71, {{"bin/kite", "#!kite\n"},
                                                                     {"etc/kite.conf", "a=1\n"}})));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(root.messages(), "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(root.exists("/flash/PCKGS_CHANGED"));
  EXPECT_EQ(root.read("/flash/bin/kite"), "#!kite\n");
  EXPECT_EQ(root.read("/flash/etc/kite.conf"), "a=1\n");
  EXPECT_FALSE(root.exists("/flash/var/pdb/image")) << "the copy of a plain package is not kept";
  expectGolden("install/stream_plain_tree.txt", changes(before, root.tree()));
}

TEST(StreamInstall, ImageOnlyPackageKeepsTheFileAsItsStoredImage) {
  Root root;
  vpk::PackageRecipe recipe = packageRecipe("firmware", kV71);
  recipe.bulkData = std::string(10000, 'b');
  const std::string file = packageFile(recipe);
  RunResult r = root.install(file, {"-q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(root.read(kDb + "firmware/image"), file);
  EXPECT_FALSE(root.exists("/flash/var/pdb/image"));
}

TEST(StreamInstall, BootImagePackageIsUnpackedUnlessTheBootImageIsAsked) {
  Root root;
  const vpk::PackageRecipe recipe = bootImageRecipe();
  RunResult r = root.install(packageFile(recipe), {"-q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(root.read("/flash/boot/vmlinux"), "kernel bytes");
  EXPECT_FALSE(root.exists("/flash/bootimage"));
  EXPECT_EQ(root.read(kDb + "kernel/image"), packageFile(recipe)) << "a plain stored image";
  EXPECT_TRUE(root.exists("/flash/UPGRADED"));
}

TEST(StreamInstall, BootImagePackageIsKeptAsTheBootImageWhenAsked) {
  Root root;
  const vpk::PackageRecipe recipe = bootImageRecipe();
  const std::string file = packageFile(recipe);
  RunResult r = root.install(file, {"-q"}, {{"bootimage", "1"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(root.read("/flash/bootimage"), file);
  TreeSnapshot t = root.snapshot();
  EXPECT_EQ(t[kDb + "kernel/image"], "link /flash/bootimage");
  EXPECT_FALSE(root.exists("/flash/boot/vmlinux")) << "the payload stays packed";
  EXPECT_TRUE(root.exists("/flash/UPGRADED"));
}

TEST(StreamInstall, RefusedPackageLandsNothingButScheduledActionsTakeEffect) {
  struct Case {
    const char* what;
    std::string file;
    std::string message;
  };
  const vpk::PackageRecipe recipe = packageRecipe("kite", kV72, {{"bin/kite", "new kite\n"}});
  vpk::PackageRecipe foreign = recipe;
  foreign.architecture = "mipsbe";
  const Case cases[] = {
      {"tampered", tamperedPackageFile(recipe), "ERROR: installation of kite-7.2 failed: broken package\n"},
      {"unsigned", unsignedPackageFile(recipe), "ERROR: installation of kite-7.2 failed: broken package\n"},
      {"cut short", packageFile(recipe).substr(0, 80), "ERROR: installation of kite-7.2 failed: broken package\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Root root;
    ASSERT_EQ(root.install(packageFile(packageRecipe("web", kV71, {{"bin/web", "web\n"}})), {"-q"}).status, 0);
    ASSERT_EQ(root.install(packageFile(packageRecipe("kite", kV71, {{"bin/kite", "old kite\n"}})), {"-q"}).status, 0);
    root.write("/ram/pdb/web/schedule", "disable\n");
    TreeSnapshot before = root.tree();
    RunResult r = root.install(c.file);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(root.messages(), "disabled web-7.1\n" + c.message);
    std::string diff = changes(before, root.tree());
    EXPECT_NE(diff.find(kDb + "web/disabled"), std::string::npos) << diff;
    EXPECT_EQ(root.read("/flash/bin/kite"), "old kite\n");
    EXPECT_FALSE(root.exists("/flash/var/pdb/image"));
    EXPECT_FALSE(root.exists("/flash/PCKGS_CHANGED") && before.count("/flash/PCKGS_CHANGED") == 0);
  }
}

TEST(StreamInstall, SameVersionCountsAsInstalledAndReinstallSaysSo) {
  Root root;
  const vpk::PackageRecipe recipe = packageRecipe("kite", kV71, {{"bin/kite", "kite\n"}});
  ASSERT_EQ(root.install(packageFile(recipe), {"-q"}).status, 0);
  root.write("/flash/bin/kite", "edited\n");
  TreeSnapshot before = root.tree();

  RunResult again = root.install(packageFile(recipe));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(root.read("/flash/bin/kite"), "edited\n") << "nothing is unpacked";
  EXPECT_EQ(root.messages(), "WARNING: omitting package kite-7.1: it is already installed\n");

  root.write("/flash/postlog", "");
  RunResult reinstall = root.install(packageFile(recipe), {"--reinstall"});
  EXPECT_EQ(reinstall.status, 0);
  EXPECT_EQ(root.messages(), "installed kite-7.1\n");
  EXPECT_EQ(root.read("/flash/bin/kite"), "edited\n");
  EXPECT_EQ(changes(before, root.tree()), "");
}

TEST(StreamInstall, AlreadyInstalledVersionMustStillCarryAValidSignature) {
  Root root;
  const vpk::PackageRecipe recipe = packageRecipe("kite", kV71, {{"bin/kite", "kite\n"}});
  ASSERT_EQ(root.install(packageFile(recipe), {"-q"}).status, 0);
  TreeSnapshot before = root.tree();
  for (const std::string& file : {unsignedPackageFile(recipe), tamperedPackageFile(recipe)}) {
    root.write("/flash/postlog", "");
    RunResult r = root.install(file, {"--reinstall"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(root.messages(), "ERROR: installation of kite-7.1 failed: broken package\n");
    EXPECT_EQ(changes(before, root.tree()), "");
  }
}

TEST(StreamInstall, ConflictingPackageIsInstalledDisabled) {
  Root root;
  vpk::PackageRecipe web = packageRecipe("web", kV71, {{"bin/web", "w"}});
  web.conflicts = std::vector<DependencyRecord>{{"proxy", 0, 0, 0}};
  ASSERT_EQ(root.install(packageFile(web), {"-q"}).status, 0);
  RunResult r = root.install(packageFile(packageRecipe("proxy", kV71, {{"bin/proxy", "p"}})), {"-q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(root.read("/flash/x/proxy/bin/proxy"), "p");
  EXPECT_FALSE(root.exists("/flash/bin/proxy"));
  EXPECT_TRUE(root.exists(kDb + "proxy/disabled"));
  EXPECT_EQ(root.read("/flash/bin/web"), "w");
}

TEST(StreamInstall, OldSystemPackageMarksConversionEvenWhenRefused) {
  Root root;
  vpk::PackageRecipe system = packageRecipe("system", makeVersion(6, 45, 'f', 9));
  system.architecture = "mipsbe";  // refused on this machine
  RunResult r = root.install(packageFile(system), {"-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(root.exists("/rw/CONVERT"));
  EXPECT_FALSE(root.exists(kDb + "system"));
}

TEST(StreamInstall, UnrecordedPackageLeavesTheDatabaseAlone) {
  Root root;
  ASSERT_EQ(root.install(packageFile(packageRecipe("kite", kV71, {{"bin/kite", "old"}})), {"-q"}).status, 0);
  TreeSnapshot before = root.tree();
  RunResult r = root.install(
      packageFile(packageRecipe("kite", kV72, {{"bin/kite-extra", "extra"}}), kUnrecordedMagic), {"-q"});
  EXPECT_EQ(r.status, 0);
  TreeSnapshot after = root.tree();
  for (const auto& [path, what] : before)
    if (path.rfind(kDb, 0) == 0) {
      EXPECT_EQ(after[path], what) << path;
    }
  EXPECT_EQ(root.read("/flash/bin/kite"), "old");
  EXPECT_EQ(root.read("/flash/bin/kite-extra"), "extra");
}

TEST(StreamInstall, EmptyPayloadPartInstallsNoFiles) {
  Root root;
  vpk::Container file = signedPackage(packageRecipe("kite", kV71, {{"bin/kite", "k"}}));
  file.find(part::Payload)->data.clear();
  resignForTests(file);
  RunResult r = root.install(vpk::serialise(file));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(root.messages(), "");
  EXPECT_FALSE(root.exists("/flash/bin/kite"));
  EXPECT_EQ(root.read(kDb + "kite/files"), "");
  // vpk sees it the same way.
  ScratchDir dir;
  writeFile(dir / "kite.vpk", vpk::serialise(file));
  RunResult inspect = runProgram({vpkBinary(), "inspect", dir / "kite.vpk"});
  EXPECT_NE(inspect.out.find("  payload:\n    0 entries, 0 bytes\n"), std::string::npos) << inspect.out;
}

TEST(StreamInstall, OnlyAnEmptyDependsPartOrArchitectureMayFollowTheSignature) {
  struct Case {
    const char* what;
    std::vector<vpk::Part> trailer;
    int status;
  };
  const Case cases[] = {
      {"nothing", {}, 0},
      {"empty depends", {trailerPart(part::Depends, "")}, 0},
      {"architecture", {trailerPart(part::Architecture, "i386")}, 0},
      {"depends with data",
       {trailerPart(part::Depends, vpk::recordListData({{"web", 0, 0, 0}}))}, 1},
      {"a provides part", {trailerPart(part::Provides, "")}, 1},
      {"a second header", {trailerPart(part::Header, vpk::headerPartData("web", kV71, 0, 0))}, 1},
      {"unwanted text part", {trailerPart(part::Note, "note")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Root root;
    vpk::Container file = signedPackage(packageRecipe("kite", kV71, {{"bin/kite", "k"}}));
    file.parts.insert(file.parts.end(), c.trailer.begin(), c.trailer.end());
    RunResult r = root.install(vpk::serialise(file), {"-q"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(root.exists("/flash/bin/kite"), c.status == 0);
  }
}

// ---------------------------------------------------------------------------
// Bundles

namespace {

vpk::PackageRecipe bundleRecipe(uint32_t version) { return packageRecipe("suite", version); }

}  // namespace

TEST(BundleInstall, MembersAreInstalledAndOldMembersLeave) {
  Root root;
  ASSERT_EQ(root.install(bundleFile(bundleRecipe(kV71), std::nullopt,
                                    {packageRecipe("a", kV71, {{"bin/a", "a1"}}),
                                     packageRecipe("b", kV71, {{"bin/b", "b1"}}),
                                     packageRecipe("c", kV71, {{"bin/c", "c1"}})}),
                         {"-q"})
                .status,
            0);
  ASSERT_EQ(root.read(kDb + "c/bundle"), "suite\n");
  RunResult r = root.install(bundleFile(bundleRecipe(kV72), std::nullopt,
                                        {packageRecipe("a", kV72, {{"bin/a", "a2"}}),
                                         packageRecipe("b", kV72, {{"bin/b", "b2"}})}),
                             {"-q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(root.read("/flash/bin/a"), "a2");
  EXPECT_EQ(root.read("/flash/bin/b"), "b2");
  EXPECT_FALSE(root.exists("/flash/bin/c"));
  EXPECT_FALSE(root.exists(kDb + "c"));
  EXPECT_TRUE(root.exists(kDb + "suite"));
}

TEST(BundleInstall, MemberListInstallsMembersDisabledUnlessTheUserChose) {
  Root root;
  std::vector<vpk::PackageRecipe> members = {packageRecipe("a", kV71, {{"bin/a", "a"}}),
                                           packageRecipe("b", kV71, {{"bin/b", "b"}})};
  RunResult r = root.install(bundleFile(bundleRecipe(kV71), std::vector<DependencyRecord>{{"b", 0, 0, 0}},
                                        members),
                             {"-q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(root.read("/flash/bin/a"), "a");
  EXPECT_EQ(root.read("/flash/x/b/bin/b"), "b");
  EXPECT_TRUE(root.exists(kDb + "b/disabled"));
}

TEST(BundleInstall, StatusTellsWhyABundleFailed) {
  struct Case {
    const char* what;
    std::function<vpk::Container()> make;
    int status;
    std::string messages;
  };
  const std::vector<vpk::PackageRecipe> members = {packageRecipe("a", kV71, {{"bin/a", "a"}})};
  auto bundle = [&](const vpk::PackageRecipe& header) {
    return vpk::bundleContainer(header, std::nullopt, members, {});
  };
  const Case cases[] = {
      {"depends list on the bundle",
       [&] {
         vpk::PackageRecipe header = bundleRecipe(kV71);
         header.depends = std::vector<DependencyRecord>{{"system", 0, 0, 0}};
         return bundle(header);
       },
       1, ""},
      {"no member", [&] { return vpk::bundleContainer(bundleRecipe(kV71), std::vector<DependencyRecord>{}, {}, {}); },
       3, ""},
      {"payload after the last member",
       [&] {
         vpk::Container c = bundle(bundleRecipe(kV71));
         c.parts.push_back(trailerPart(part::Payload, vpk::deflateData("")));
         return c;
       },
       2, ""},
      {"architecture after the last member",
       [&] {
         vpk::Container c = bundle(bundleRecipe(kV71));
         c.parts.push_back(trailerPart(part::Architecture, "i386"));
         return c;
       },
       0, ""},
      {"unusable bundle",
       [&] {
         vpk::PackageRecipe header = bundleRecipe(kV71);
         header.architecture = "mipsbe";
         return bundle(header);
       },
       2, "ERROR: can not install suite-7.1: it is not made for i386, but for mipsbe\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Root root;
    vpk::Container container = c.make();
    resignForTests(container);
    TreeSnapshot before = root.tree();
    RunResult r = root.install(vpk::serialise(container));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(root.messages(), c.messages);
    if (c.status != 0) {
      EXPECT_EQ(describeDifferences(before, root.tree()), "");
    }
  }
}

TEST(StreamInstall, FailedBundleStillCarriesOutTheScheduledActionItTouched) {
  Root root;
  ASSERT_EQ(root.install(packageFile(packageRecipe("a", kV71, {{"bin/a", "a1"}})), {"-q"}).status, 0);
  ASSERT_EQ(root.install(packageFile(packageRecipe("z", kV71)), {"-q"}).status, 0);
  root.write("/ram/pdb/a/schedule", "disable\n");
  vpk::PackageRecipe foreign = packageRecipe("b", kV71);
  foreign.architecture = "mipsbe";
  // Member a rewrites a's database entry (and drops its "disabled" marker)
  // before member b is refused.
  RunResult r = root.install(
      bundleFile(packageRecipe("suite", kV72), std::nullopt,
                 {packageRecipe("a", kV72, {{"bin/a", "a2"}}), foreign}),
      {"-q"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(root.exists(kDb + "a/disabled"));
  EXPECT_EQ(root.read(kDb + "a/version"), std::to_string(kV71) + " 1700000000\n");
  EXPECT_EQ(root.read("/flash/bin/a"), "a1");
  EXPECT_FALSE(root.exists(kDb + "suite"));
}

TEST(StreamInstall, ImageOnlyPackageSentAgainKeepsAWholeStoredImage) {
  Root root;
  vpk::PackageRecipe recipe = packageRecipe("maps", kV71);
  recipe.bulkData = std::string(3000, 'm');
  vpk::Container container = signedPackage(recipe);
  container.parts.push_back(trailerPart(part::Architecture, "i386"));
  const std::string file = vpk::serialise(container);
  ASSERT_EQ(root.install(file, {"-q"}).status, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-q"}, std::vector<std::string>{"-q", "--reinstall"}}) {
    RunResult r = root.install(file, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(root.read(kDb + "maps/image"), file);
    EXPECT_FALSE(root.exists("/flash/var/pdb/image"));
  }
}

TEST(StreamInstall, UnwritableImageCopyEndsTheRunAtOnce) {
  FakeRoot root;
  root.write("/flash/.installer", "a file where the installer's folder goes: no copy can be made");
  root.write("/flash/bin/kite", "old");
  TreeSnapshot before = root.snapshot();
  RunResult r = root.run({"-q", "-"}, {}, packageFile(packageRecipe("kite", kV71, {{"bin/kite", "new"}})));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "ERROR: could not open image\n");
  EXPECT_EQ(describeDifferences(before, root.snapshot()), "");
}
