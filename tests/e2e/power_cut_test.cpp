// Power cuts: a run killed at any rename or write, then run again, leaves the
// same tree as a run that was never cut. The kills come from strace's fault
// injection; /ram is a file system of its own, as on a router, so that moves
// onto flash are copies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/version.h"
#include "support/fake_root.h"
#include "support/install_root.h"
#include "support/packages.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kV71 = makeVersion(7, 1, 'f', 0);
constexpr uint32_t kV72 = makeVersion(7, 2, 'f', 0);
const char* const kKept[] = {"/flash", "/ram", "/rw"};
const char* const kFamilies[] = {"rename,renameat,renameat2", "write"};
constexpr int kMostKillPoints = 400;

// The root's three places, saved and put back whole.
class SavedState {
 public:
  explicit SavedState(const FakeRoot& root) : root_(root) {
    for (const char* place : kKept) copyContents(root.host(place), saved_ / place);
  }
  void restore() const {
    for (const char* place : kKept) {
      for (const auto& entry : fs::directory_iterator(root_.host(place))) fs::remove_all(entry.path());
      copyContents(saved_ / place, root_.host(place));
    }
  }

 private:
  static void copyContents(const std::string& from, const std::string& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from))
      fs::copy(entry.path(), fs::path(to) / entry.path().filename(),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  const FakeRoot& root_;
  ScratchDir saved_;
};

std::vector<std::string> killAt(const std::string& family, int n) {
  return {"/usr/bin/strace", "-f",
          "-qq",             "-o",
          "/dev/null",       "-e",
          "inject=" + family + ":signal=KILL:when=" + std::to_string(n)};
}

// A root with kite 7.1 installed and kite 7.2 uploaded, its /ram a tmpfs.
class CutRoot : public InstallRoot {
 public:
  CutRoot() {
    mounted_ = mount("tmpfs", host("/ram").c_str(), "tmpfs", 0, "size=16m") == 0;
    if (!mounted_) return;
    install(packageFile(packageRecipe("kite", kV71, {{"bin/kite", "one"}, {"etc/old", "old"}})));
    write("/flash/rw/pckg/kite.vpk",
          packageFile(packageRecipe("kite", kV72,
                                    {{"bin/kite", std::string(30000, '2')},
                                     {"lib/new/data", std::string(20000, 'd')},
                                     {"lib/new/empty", ""}})));
  }
  ~CutRoot() {
    if (mounted_) umount(host("/ram").c_str());
  }
  bool mounted() const { return mounted_; }
  RunResult commit(const std::vector<std::string>& wrapper = {}) const {
    return runInside({"--commit"}, {}, {}, wrapper);
  }
  // The tree that outlives a power cut: /ram is lost with it, and the
  // post-install log keeps the lines of every run, cut or not.
  TreeSnapshot lasting() const {
    TreeSnapshot t = tree();
    std::erase_if(t, [](const auto& e) { return e.first.rfind("/ram", 0) == 0; });
    return t;
  }

 private:
  bool mounted_ = false;
};

bool straceWorks() { return access("/usr/bin/strace", X_OK) == 0; }

// Kills cut at every point of each family in turn; after each kill, finish
// runs again and the tree must equal expected. Returns the number of kills.
int sweep(const SavedState& start, const std::function<RunResult(const std::vector<std::string>&)>& cut,
          const std::function<TreeSnapshot()>& finish, const TreeSnapshot& expected) {
  int kills = 0;
  for (const char* family : kFamilies) {
    for (int n = 1; n <= kMostKillPoints; ++n) {
      start.restore();
      RunResult r = cut(killAt(family, n));
      if (r.status == 0) break;  // no call left to cut
      EXPECT_EQ(r.status, 128 + SIGKILL) << family << " " << n << r.err;
      ++kills;
      TreeSnapshot after = finish();
      EXPECT_EQ(describeDifferences(expected, after), "") << "killed at " << family << " call " << n;
      if (testing::Test::HasFailure()) return kills;
    }
  }
  return kills;
}

}  // namespace

TEST(PowerCut, CommitCutAnywhereAndRunAgainLeavesTheCleanTree) {
  CutRoot root;
  if (!root.mounted() || !straceWorks()) GTEST_SKIP() << "needs tmpfs mounts and strace";
  ASSERT_EQ(root.run({"--safe"}).status, 0);
  const SavedState saved(root);
  RunResult clean = root.commit();
  if (clean.status == -2) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(clean.status, 0);
  const TreeSnapshot expected = root.snapshot();
  ASSERT_EQ(root.read("/flash/lib/new/data"), std::string(20000, 'd'));

  int kills = sweep(
      saved, [&](const std::vector<std::string>& wrapper) { return root.commit(wrapper); },
      [&] {
        EXPECT_EQ(root.commit().status, 0);
        return root.snapshot();
      },
      expected);
  EXPECT_GT(kills, 5);
}

TEST(PowerCut, SafeRunCutAnywhereThenRunAndCommittedLeavesTheCleanTree) {
  CutRoot root;
  if (!root.mounted() || !straceWorks()) GTEST_SKIP() << "needs tmpfs mounts and strace";
  const SavedState start(root);
  ASSERT_EQ(root.run({"--safe"}).status, 0);
  RunResult clean = root.commit();
  if (clean.status == -2) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(clean.status, 0);
  const TreeSnapshot expected = root.lasting();

  int kills = sweep(
      start,
      [&](const std::vector<std::string>& wrapper) {
        std::vector<std::string> argv = wrapper;
        for (const std::string& word : {installerBinary(), std::string("-r"), root.path(),
                                        std::string("--safe")})
          argv.push_back(word);
        return runProgram(argv, {{"ASAN_OPTIONS", "detect_leaks=0"}});
      },
      [&] {
        // A cut run saved its operations whole or not at all; saved ones
        // wait for their commit, and a new run is refused meanwhile.
        if (!root.exists("/ram/MANIFEST")) {
          EXPECT_EQ(root.run({"--safe"}).status, 0);
        }
        EXPECT_EQ(root.commit().status, 0);
        return root.lasting();
      },
      expected);
  EXPECT_GT(kills, 5);
}
