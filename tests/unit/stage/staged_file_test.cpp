#include "stage/staged_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/scratch.h"

namespace {

std::string stagedSource(const Manifest& manifest, const std::string& target) {
  auto it = manifest.find(target);
  return it == manifest.end() ? std::string() : it->second.source;
}

std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

TEST(StagedFile, GoesToTheNearestExistingAncestorWithRoom) {
  ScratchDir dir;
  TmpfsMount flash(dir / "flash", "1m");
  if (!flash.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  Manifest manifest;
  std::string target = dir / "flash/missing/deeper/file";
  std::ofstream out;
  createStagedFile(out, manifest, target, 10, 0755);
  out << "payload";
  out.close();
  ASSERT_TRUE(out.good() || !out.bad());
  std::string source = stagedSource(manifest, target);
  EXPECT_EQ(directoryOf(source), dir / "flash");
  EXPECT_EQ(source.substr(source.rfind('/') + 1, 3), "tmp");
  EXPECT_EQ(manifest.at(target).kind, FileOpKind::MoveStaged);
  EXPECT_EQ(readFile(source), "payload");
  struct stat st;
  ASSERT_EQ(stat(source.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  discardManifest(manifest);
  EXPECT_FALSE(pathExists(source));
}

TEST(StagedFile, TheRoomTestIsStrict) {
  // 128 KiB free: a hint of 64 KiB needs 64 KiB + 64 KiB < free, which fails,
  // so the file goes to /ram. Where /ram does not exist the file cannot be
  // made: nothing is staged and the stream is left failed.
  ScratchDir dir;
  TmpfsMount flash(dir / "flash", "128k");
  if (!flash.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  if (pathExists("/ram")) GTEST_SKIP() << "this host has a /ram";
  Manifest manifest;
  std::ofstream out;
  createStagedFile(out, manifest, dir / "flash/f", 65536, 0);
  EXPECT_TRUE(out.fail());
  EXPECT_TRUE(manifest.empty());

  createStagedFile(out, manifest, dir / "flash/f", 65535, 0);
  EXPECT_FALSE(out.fail());
  EXPECT_EQ(directoryOf(stagedSource(manifest, dir / "flash/f")), dir / "flash");
  discardManifest(manifest);
}

TEST(StagedFile, ZeroHintGoesToRamOrTmp) {
  if (pathExists("/ram")) GTEST_SKIP() << "this host has a /ram";
  Manifest manifest;
  std::ofstream out;
  createStagedFile(out, manifest, "/flash/PCKGS_CHANGED", 0, 0);
  EXPECT_FALSE(out.fail());
  EXPECT_EQ(directoryOf(stagedSource(manifest, "/flash/PCKGS_CHANGED")), "/tmp");
  out.close();
  discardManifest(manifest);
}

TEST(StagedFile, RestagingATargetDeletesTheEarlierTemporaryFile) {
  ScratchDir dir;
  Manifest manifest;
  std::ofstream out;
  createStagedFile(out, manifest, dir / "x", 1, 0);
  out.close();
  std::string first = stagedSource(manifest, dir / "x");
  createStagedFile(out, manifest, dir / "x", 1, 0);
  out.close();
  EXPECT_FALSE(pathExists(first));
  EXPECT_NE(stagedSource(manifest, dir / "x"), first);
  discardManifest(manifest);
}

class FreeSpace : public testing::Test {
 protected:
  void SetUp() override {
    flash_ = std::make_unique<TmpfsMount>(dir_ / "flash", "1m");
    if (!flash_->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    boot_ = std::make_unique<TmpfsMount>(dir_ / "flash/boot", "1m");
    ram_ = std::make_unique<TmpfsMount>(dir_ / "ram", "1m");
  }
  void TearDown() override {
    ram_.reset();
    boot_.reset();
    flash_.reset();
  }
  bool check(const Manifest& manifest) {
    return checkFreeSpaceOn(manifest, dir_ / "flash/boot", dir_ / "flash", bootRoom_, flashRoom_);
  }

  ScratchDir dir_;
  std::unique_ptr<TmpfsMount> flash_, boot_, ram_;
  int64_t bootRoom_ = 0, flashRoom_ = 0;
  static constexpr int64_t kEmpty = 256 * 4096;
};

TEST_F(FreeSpace, MoveFromAnotherFileSystemChargesAndReservesMore) {
  writeFile(dir_ / "ram/tmp1", "x");
  Manifest manifest;
  stageMove(manifest, dir_ / "ram/tmp1", dir_ / "flash/bin/one");
  EXPECT_TRUE(check(manifest));
  EXPECT_EQ(flashRoom_, kEmpty - 4096 - 32768);
  EXPECT_EQ(bootRoom_, kEmpty);
}

TEST_F(FreeSpace, RemovalsCreditBothFileSystemsOfABootFile) {
  writeFile(dir_ / "flash/boot/kernel", std::string(10000, 'k'));
  int64_t bootStart = 0, flashStart = 0;
  ASSERT_TRUE(checkFreeSpaceOn({}, dir_ / "flash/boot", dir_ / "flash", bootStart, flashStart));
  Manifest manifest;
  stageOp(manifest, dir_ / "flash/boot/kernel", {FileOpKind::Remove, {}});
  EXPECT_TRUE(check(manifest));
  EXPECT_EQ(bootRoom_, bootStart + 3 * 4096);
  EXPECT_EQ(flashRoom_, flashStart + 3 * 4096);
}

TEST_F(FreeSpace, RenameOnTheSameFileSystemCostsNothing) {
  writeFile(dir_ / "flash/tmpAAAAAA", std::string(5000, 'a'));
  int64_t bootStart = 0, flashStart = 0;
  ASSERT_TRUE(checkFreeSpaceOn({}, dir_ / "flash/boot", dir_ / "flash", bootStart, flashStart));
  Manifest manifest;
  stageMove(manifest, dir_ / "flash/tmpAAAAAA", dir_ / "flash/var/pdb/p/image");
  EXPECT_TRUE(check(manifest));
  EXPECT_EQ(flashRoom_, flashStart);
}

TEST_F(FreeSpace, TooBigAMoveMakesTheRoomNegative) {
  writeFile(dir_ / "ram/big", std::string(1000 * 1024, 'b'));
  Manifest manifest;
  stageMove(manifest, dir_ / "ram/big", dir_ / "flash/big");
  stageOp(manifest, dir_ / "flash/boot/missing", {FileOpKind::Remove, {}});
  EXPECT_FALSE(check(manifest));
  EXPECT_EQ(flashRoom_, kEmpty - 250 * 4096 - 32768);
  EXPECT_LT(flashRoom_, 0);
  EXPECT_EQ(bootRoom_, kEmpty);
}

TEST_F(FreeSpace, MoveOfAMissingSourceOnlyCreditsTheReplacedFile) {
  writeFile(dir_ / "flash/old", std::string(4096, 'o'));
  int64_t bootStart = 0, flashStart = 0;
  ASSERT_TRUE(checkFreeSpaceOn({}, dir_ / "flash/boot", dir_ / "flash", bootStart, flashStart));
  Manifest manifest;
  stageMove(manifest, dir_ / "ram/none", dir_ / "flash/old");
  EXPECT_TRUE(check(manifest));
  EXPECT_EQ(flashRoom_, flashStart + 4096);
}
