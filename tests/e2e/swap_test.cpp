// Files swapped while they are read: what was checked is what is installed
// or written. A package file replaced between the check of its signature
// and its copy into place, a stored image replaced after its install, and
// the same races run in a loop against a helper that swaps the file as
// fast as it can.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "model/version.h"
#include "package/format.h"
#include "support/fake_root.h"
#include "support/install_root.h"
#include "support/packages.h"
#include "support/swapper.h"

namespace {

const std::string kDb = "/flash/var/pdb/";
const std::string kUpload = "/flash/rw/pckg/";
constexpr uint32_t kV71 = makeVersion(7, 1, 'f', 0);

// Rounds of a raced run: the races of the past won in the first few rounds
// (a fifth of all rounds or more), so they show in almost every test run.
constexpr int kRaceRounds = 12;

// Checks that the root holds the signed boot image and nothing of its twin.
void expectOnlySignedBootImage(const InstallRoot& root, const std::string& signedFile) {
  if (!root.exists("/flash/bootimage")) return;
  EXPECT_EQ(root.read("/flash/bootimage"), signedFile) << "an unsigned byte became the boot image";
  EXPECT_EQ(root.snapshot()[kDb + "kernel/image"], "link /flash/bootimage");
  EXPECT_EQ(root.read(kDb + "kernel/digest"), imageDigestFile(signedFile));
}

}  // namespace

TEST(Swap, SafeRunCommitsTheCheckedBootImageWhateverReplacesItsUploadFile) {
  InstallRoot root;
  if (root.runInside({"--bogus"}).status == -2) GTEST_SKIP() << "no private mount namespace here";
  const std::string signedFile = packageFile(kernelRecipe(kV71));
  root.write(kUpload + "kernel.vpk", signedFile);
  RunResult safe = root.run({"--safe"}, {{"bootimage", "1"}});
  ASSERT_EQ(safe.status, 0) << safe.out;
  EXPECT_EQ(root.messages(), "installed kernel-7.1\n");
  // Replaced before the commit.
  root.write(kUpload + "kernel.vpk", unsignedPackageFile(kernelRecipe(kV71)));
  RunResult commit = root.runInside({"--commit"});
  EXPECT_EQ(commit.status, 0);
  EXPECT_EQ(root.read("/flash/bootimage"), signedFile);
  expectOnlySignedBootImage(root, signedFile);
  EXPECT_FALSE(root.exists(kUpload + "kernel.vpk")) << "the uploaded file has served";
}

TEST(Swap, UploadFileSwappedDuringTheRunNeverBecomesTheBootImage) {
  const std::string signedFile = packageFile(kernelRecipe(kV71));
  const std::string unsignedFile = unsignedPackageFile(kernelRecipe(kV71));
  ASSERT_EQ(signedFile.size(), unsignedFile.size());
  int installed = 0;
  for (int round = 0; round < kRaceRounds; ++round) {
    InstallRoot root;
    root.write(kUpload + "signed", signedFile);
    root.write(kUpload + "unsigned", unsignedFile);
    RunResult r;
    {
      Swapper swapper(root.host(kUpload + "kernel.vpk"), root.host(kUpload + "signed"),
                      root.host(kUpload + "unsigned"));
      r = root.run({"-q"}, {{"bootimage", "1"}});
    }
    SCOPED_TRACE("round " + std::to_string(round));
    if (r.status == 0) {
      ++installed;
      EXPECT_TRUE(root.exists("/flash/bootimage"));
    } else {
      EXPECT_FALSE(root.exists("/flash/bootimage"));
    }
    expectOnlySignedBootImage(root, signedFile);
    if (HasFailure()) break;
  }
  // Rounds that found the unsigned file fail; the rest install.
  RecordProperty("installed", installed);
}

// An installer from before the digests kept stored images without one: such
// an image is still read while its signatures hold, and ignored once not.
TEST(Swap, StoredImageKeptBeforeDigestsIsReadWhileItsSignaturesHold) {
  vpk::PackageRecipe maps = packageRecipe("maps", kV71);
  maps.bulkData = std::string(3000, 'm');
  maps.note = "signed maps";
  vpk::PackageRecipe suite = packageRecipe("suite", kV71);
  suite.bulkData = std::string(3000, 's');
  suite.note = "signed suite";
  vpk::PackageRecipe member = packageRecipe("suite-part", kV71);
  member.note = "signed member";
  struct Case {
    const char* what;
    std::string file;
    std::string unsignedFile;
    std::string listed;
  } cases[] = {
      {"package", packageFile(maps), "", "signed maps"},
      {"bundle", bundleFile(suite, std::nullopt, {member}), "", "signed suite"},
  };
  maps.note = "UNSIGNED";
  cases[0].unsignedFile = unsignedPackageFile(maps);
  cases[1].unsignedFile = unsignedPackageFile(maps);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallRoot root;
    ASSERT_EQ(root.install(c.file, {"-q"}).status, 0);
    const std::string name = c.what == std::string("package") ? "maps" : "suite";
    std::remove(root.host(kDb + name + "/digest").c_str());
    RunResult shown = root.run({"--show"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out.find("WARNING"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find(c.listed), std::string::npos) << shown.out;

    root.write(kDb + name + "/image", c.unsignedFile);
    shown = root.run({"--show"});
    EXPECT_EQ(shown.out.find("UNSIGNED"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.substr(0, shown.out.find('\n') + 1),
              "WARNING: ignoring /flash/var/pdb/" + name + "/image: it is not the image that was installed\n");
  }
}

TEST(Swap, StoredImageReplacedAfterItsInstallIsIgnored) {
  InstallRoot root;
  vpk::PackageRecipe maps = packageRecipe("maps", kV71);
  maps.bulkData = std::string(3000, 'm');
  maps.note = "signed maps";
  ASSERT_EQ(root.install(packageFile(maps), {"-q"}).status, 0);
  maps.note = "UNSIGNED";
  root.write(kDb + "maps/image", unsignedPackageFile(maps));
  RunResult shown = root.run({"--show"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out.find("UNSIGNED"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.substr(0, shown.out.find('\n') + 1),
            "WARNING: ignoring /flash/var/pdb/maps/image: it is not the image that was installed\n");

  // Installing the package again brings back an image that is read.
  maps.note = "signed maps";
  ASSERT_EQ(root.install(packageFile(maps), {"-q"}).status, 0);
  shown = root.run({"--show"});
  EXPECT_NE(shown.out.find("signed maps"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("WARNING"), std::string::npos) << shown.out;
}
