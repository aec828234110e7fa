/*
 * Checks where createStagedFile puts a target's temporary file, and how a run tracks its staged
 * files. The file goes to the staging folder of the target's own place when that file system has
 * room for the size hint, and otherwise to /ram, or to /tmp without a RAM disk. A MoveStaged entry
 * is recorded in the manifest. checkFreeSpaceOn predicts the room left on boot and on flash after
 * a manifest. PendingModes gathers modes to be set later by applyModes. Tests that need a sized
 * tmpfs are skipped when it cannot be mounted.
 */
#include "stage/staged_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "stage/staging_area.h"
#include "support/fake_root.h"
#include "support/in_root.h"
#include "support/scratch.h"

namespace {

// An empty string when the target has no entry.
std::string stagedSource(const Manifest& manifest, const std::string& target) {
  auto it = manifest.find(target);
  return it == manifest.end() ? std::string() : it->second.source;
}

// Everything before the last slash. A path with no slash comes back whole, since rfind gives npos.
std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }


// Stages a file of the given size hint for target inside root and returns
// the folder of its temporary file, its mode and contents.
std::string stageIn(const FakeRoot& root, const std::string& target, uint32_t size, uint32_t mode) {
  // "failed, yet staged" tells a failed create that still left an entry from one that left none.
  return callInRoot(root, [&] {
    Manifest manifest;
    StagedFile out;
    createStagedFile(out, manifest, target, size, mode);
    if (out.fail()) return std::string(manifest.empty() ? "failed" : "failed, yet staged");
    out << "payload";
    out.close();
    std::string source = stagedSource(manifest, target);
    struct stat st;
    if (manifest.at(target).kind != FileOpKind::MoveStaged || stat(source.c_str(), &st) != 0)
      return std::string("not staged");
    char modeText[16];
    // The mode is kept to its permission bits and printed as four octal digits, so 0755 gives "
    // 0755 ".
    snprintf(modeText, sizeof modeText, " %04o ", st.st_mode & 07777);
    std::string result = directoryOf(source) + modeText + readFile(source);
    // The suffix shows when discarding left the temporary file behind.
    discardManifest(manifest);
    return result + (pathExists(source) ? " (left after discard)" : "");
  });
}

}  // namespace

TEST(StagedFile, GoesToTheStagingFolderOfItsPlaceWhenThatHasRoom) {
  FakeRoot root;
  TmpfsMount flash(root.host("/flash"), "1m");
  if (!flash.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  EXPECT_EQ(stageIn(root, "/flash/file", 10, 0755), "/flash/.installer/staged 0755 payload");
  // A mode of 0 comes out as 0600, and a /rw target is staged in /rw's own staging folder.
  EXPECT_EQ(stageIn(root, "/rw/CONVERT", 1, 0), "/rw/.installer/staged 0600 payload");
  // A file of a folder still missing waits in the staged folder of the
  // topmost missing one, at the path it will have there.
  const std::string staged = stageIn(root, "/flash/missing/deeper/file", 10, 0755);
  // 28 characters cover "/flash/.installer/staged/tmp". Six more name the temporary folder that
  // stands for /flash/missing, and "/deeper" inside it holds the file, so the source's folder
  // starts at offset 34.
  EXPECT_EQ(staged.substr(0, 28), "/flash/.installer/staged/tmp") << staged;
  EXPECT_EQ(staged.substr(34), "/deeper 0755 payload") << staged;
  // Nothing is ever staged beside the target itself.
  EXPECT_FALSE(root.exists("/flash/missing"));
}

TEST(StagedFile, TheRoomTestIsStrict) {
  // 128 KiB free: a hint of 64 KiB needs 64 KiB + 64 KiB < free, which fails,
  // so the file goes to RAM.
  FakeRoot root;
  TmpfsMount flash(root.host("/flash"), "128k");
  if (!flash.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  EXPECT_EQ(stageIn(root, "/flash/f", 65536, 0), "/ram/.installer/staged 0600 payload");
  // 65535 + 65536 = 131071, which is below 131072 free, so this file stays on flash.
  EXPECT_EQ(stageIn(root, "/flash/f", 65535, 0), "/flash/.installer/staged 0600 payload");
}

TEST(StagedFile, ZeroHintGoesToRamOrTmp) {
  FakeRoot root;
  // With a zero hint the file is staged in /ram here.
  EXPECT_EQ(stageIn(root, "/flash/PCKGS_CHANGED", 0, 0), "/ram/.installer/staged 0600 payload");
  std::filesystem::remove_all(root.host("/ram"));
  root.makeDir("/tmp");
  // With /ram gone and /tmp present, a zero hint goes to /tmp.
  EXPECT_EQ(stageIn(root, "/flash/PCKGS_CHANGED", 0, 0), "/tmp/.installer/staged 0600 payload");
}

TEST(StagedFile, RestagingATargetDeletesTheEarlierTemporaryFile) {
  FakeRoot root;
  std::string result = callInRoot(root, [] {
    Manifest manifest;
    StagedFile out;
    createStagedFile(out, manifest, "/flash/x", 1, 0);
    out.close();
    std::string first = stagedSource(manifest, "/flash/x");
    // The same target is staged again while the first temporary file still exists.
    createStagedFile(out, manifest, "/flash/x", 1, 0);
    out.close();
    std::string second = stagedSource(manifest, "/flash/x");
    std::string result = pathExists(first) ? "first kept" : "first gone";
    result += second != first && pathExists(second) ? ", second staged" : ", second missing";
    discardManifest(manifest);
    return result;
  });
  EXPECT_EQ(result, "first gone, second staged");
}

// Mounts a 1 MiB tmpfs for flash, a second for boot nested inside it, and a third for RAM.
// TearDown unmounts them in the reverse order, so boot goes before the flash that holds it. check
// writes the predicted room into bootRoom_ and flashRoom_.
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
  // 256 blocks of 4096 bytes, the room the check counts on an empty 1m tmpfs.
  static constexpr int64_t kEmpty = 256 * 4096;
};

TEST_F(FreeSpace, MoveFromAnotherFileSystemChargesAndReservesMore) {
  writeFile(dir_ / "ram/tmp1", "x");
  Manifest manifest;
  stageMove(manifest, dir_ / "ram/tmp1", dir_ / "flash/bin/one");
  EXPECT_TRUE(check(manifest));
  // A 1-byte file from another file system costs one 4096-byte block plus 32768 reserved: 1048576
  // - 4096 - 32768 = 1011712.
  EXPECT_EQ(flashRoom_, kEmpty - 4096 - 32768);
  EXPECT_EQ(bootRoom_, kEmpty);
}

TEST_F(FreeSpace, RemovalsCreditBothFileSystemsOfABootFile) {
  writeFile(dir_ / "flash/boot/kernel", std::string(10000, 'k'));
  int64_t bootStart = 0, flashStart = 0;
  // An empty manifest gives the room the file systems start with.
  ASSERT_TRUE(checkFreeSpaceOn({}, dir_ / "flash/boot", dir_ / "flash", bootStart, flashStart));
  Manifest manifest;
  stageOp(manifest, dir_ / "flash/boot/kernel", {FileOpKind::Remove, {}});
  EXPECT_TRUE(check(manifest));
  // 10000 bytes take three 4096-byte blocks, and removing them credits both boot and flash.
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
  // A rename within flash charges no blocks, and the missing target credits none.
  EXPECT_EQ(flashRoom_, flashStart);
}

TEST_F(FreeSpace, TooBigAMoveMakesTheRoomNegative) {
  writeFile(dir_ / "ram/big", std::string(1000 * 1024, 'b'));
  Manifest manifest;
  stageMove(manifest, dir_ / "ram/big", dir_ / "flash/big");
  stageOp(manifest, dir_ / "flash/boot/missing", {FileOpKind::Remove, {}});
  EXPECT_FALSE(check(manifest));
  // 1000 KiB is 250 blocks: 1048576 - 1024000 - 32768 = -8192. The removal of a missing boot file
  // credits nothing.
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
  // The missing source charges nothing, while the replaced 4096-byte file credits one block.
  EXPECT_EQ(flashRoom_, flashStart + 4096);
}

// The commit trusts a file this run made in a staging folder without looking
// at it again; anything else there (a saved run's file, a file made by hand,
// one the run removed) is not such a file.
TEST(StagedFile, TheRunKnowsTheStagedFilesItMadeAndStillKeeps) {
  FakeRoot root;
  root.write("/flash/.installer/staged/tmpAAAAAA", "a saved run's file");
  const std::string result = callInRoot(root, [] {
    Manifest manifest;
    std::string sources[3];
    for (int i = 0; i < 3; ++i) {
      StagedFile out;
      createStagedFile(out, manifest, "/flash/f" + std::to_string(i), 1, 0);
      out.close();
      sources[i] = stagedSource(manifest, "/flash/f" + std::to_string(i));
    }
    std::string text;
    auto note = [&text](const std::string& what, const std::string& path) {
      text += what + (madeByThisRun(path) ? ": made\n" : ": not made\n");
    };
    note("first", sources[0]);
    // This file was already there before the run, so the run did not make it.
    note("found there", "/flash/.installer/staged/tmpAAAAAA");
    note("outside", "/flash/f0");
    // Removing one staged file forgets only that one; the files before and after it stay known.
    removeStagedFile(sources[1]);
    note("removed", sources[1]);
    note("before the removed", sources[0]);
    note("after the removed", sources[2]);
    // A sweep forgets every staged file the run still held.
    sweepStagingFolders();
    note("after a sweep", sources[2]);
    return text;
  });
  EXPECT_EQ(result,
            "first: made\nfound there: not made\noutside: not made\nremoved: not made\n"
            "before the removed: made\nafter the removed: made\nafter a sweep: not made\n");
}

// Many modes are applied in two halves at once: every file gets its own,
// however the files' runs (flash and RAM alternating) fall on the halves,
// and a link put in a staged file's place fails the whole.
TEST(StagedFile, ManyModesAreAppliedInTwoHalvesEachToItsFile) {
  // The second pass swaps one staged file for a link before the modes are applied.
  for (const bool planted : {false, true}) {
    FakeRoot root;
    const std::string result = callInRoot(root, [planted] {
      Manifest manifest;
      PendingModes modes;
      const unsigned kModes[] = {0755, 0644, 04755, 0600, 0444};
      constexpr int kFiles = 1500;
      for (int i = 0; i < kFiles; ++i) {
        StagedFile out;
        // Every seventh goes to RAM: the runs of one folder break there.
        createStagedFile(out, manifest, "/flash/d/f" + std::to_string(i), i % 7 == 0 ? 0 : 1, 0);
        // The mode is added while the file is still open, before close.
        modes.add(out, kModes[i % 5]);
        out.close();
      }
      if (planted) {
        // f1201 is not a multiple of 7, so it is staged on flash. Its mode is 0644, from 1201 % 5
        // = 1.
        const std::string victim = stagedSource(manifest, "/flash/d/f1201");
        unlink(victim.c_str());
        if (symlink("/flash/elsewhere", victim.c_str()) != 0) return std::string("no link");
      }
      // A link in a staged file's place makes applyModes fail with ELOOP rather than follow the
      // link.
      std::string text = applyModes(modes) ? "applied" : std::string("failed: ") + strerror(errno);
      int wrong = 0;
      // The modes are checked only when nothing was planted, so a planted pass always counts 0
      // wrong.
      for (int i = 0; i < kFiles && !planted; ++i) {
        struct stat st;
        const std::string source = stagedSource(manifest, "/flash/d/f" + std::to_string(i));
        if (lstat(source.c_str(), &st) != 0 || (st.st_mode & 07777) != kModes[i % 5]) ++wrong;
      }
      discardManifest(manifest);
      return text + ", " + std::to_string(wrong) + " wrong";
    });
    EXPECT_EQ(result, planted ? "failed: Too many levels of symbolic links, 0 wrong" : "applied, 0 wrong")
        << planted;
  }
}
