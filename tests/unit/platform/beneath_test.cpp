/*
 * Tests opening folders and changing modes below a base descriptor on a scratch tree with folders,
 * a file, and links pointing within it and out of it. Each walk this machine supports runs over
 * the same table. For every relative path the table fixes either the folder that must open,
 * checked by inode, or the errno of the refusal.
 */
#include "platform/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "support/scratch.h"

namespace {

// A tree with every kind of thing a walk can meet on its way.
class Beneath : public testing::Test {
 protected:
  // Links: inside points to a, outside to /etc, a/lnk to a/b; every one must be refused when
  // walked through.
  void SetUp() override {
    mkdir((dir_ / "a").c_str(), 0755);
    mkdir((dir_ / "a/b").c_str(), 0755);
    writeFile(dir_ / "a/file", "f");
    ASSERT_EQ(symlink("a", (dir_ / "inside").c_str()), 0);
    ASSERT_EQ(symlink("/etc", (dir_ / "outside").c_str()), 0);
    ASSERT_EQ(symlink("b", (dir_ / "a/lnk").c_str()), 0);
    // base_ is the scratch folder itself, the root of every relative walk.
    base_ = Fd(open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(base_);
  }

  // The walks this machine can do: the component walk always, the kernel's
  // where it has openat2.
  static std::vector<BeneathWalk> walks() {
    // The component walk always runs; the kernel walk is added only where the kernel supports it.
    std::vector<BeneathWalk> all{BeneathWalk::Components};
    if (kernelWalksBeneath()) all.push_back(BeneathWalk::Kernel);
    return all;
  }

  ScratchDir dir_;
  Fd base_;
};

}  // namespace

TEST_F(Beneath, EveryWalkOpensTheFolderItCheckedAndRefusesLinksAlike) {
  struct Case {
    const char* relative;
    const char* opened;  // the folder below dir_ that must be open, or null
    int error;
  } cases[] = {
      {"", "", 0},
      {"a", "a", 0},
      {"a/b", "a/b", 0},
      {"a//b/", "a/b", 0},
      {"inside", nullptr, ELOOP},
      {"inside/b", nullptr, ELOOP},
      {"outside", nullptr, ELOOP},
      {"a/lnk", nullptr, ELOOP},
      {"a/file", nullptr, ENOTDIR},
      {"a/file/x", nullptr, ENOTDIR},
      {"missing", nullptr, ENOENT},
      {"a/missing/b", nullptr, ENOENT},
      {"..", nullptr, EXDEV},
      {"a/../a", nullptr, EXDEV},
      {".", nullptr, EXDEV},
  };
  // In the table, an empty path opens the base itself and doubled or trailing slashes are ignored.
  // Any link gives ELOOP, and ".", ".." and "a/../a" give EXDEV.
  for (BeneathWalk walk : walks()) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.relative) + (walk == BeneathWalk::Kernel ? " (kernel)" : " (components)");
      // Cleared first so a stale errno cannot match an expected refusal.
      errno = 0;
      Fd fd = openFolderBeneath(base_.get(), c.relative, walk);
      if (c.opened == nullptr) {
        EXPECT_FALSE(fd) << what;
        EXPECT_EQ(errno, c.error) << what << ": " << std::strerror(errno);
        continue;
      }
      ASSERT_TRUE(fd) << what << ": " << std::strerror(errno);
      struct stat got, expected;
      ASSERT_EQ(fstat(fd.get(), &got), 0);
      ASSERT_EQ(stat((dir_.path() + "/" + c.opened).c_str(), &expected), 0);
      // Equal inodes prove the descriptor is the folder named, not one reached some other way.
      EXPECT_EQ(got.st_ino, expected.st_ino) << what;
    }
  }
}

TEST_F(Beneath, ModesChangeOnFilesNeverThroughALink) {
  writeFile(dir_ / "a/b/target", "t");
  chmod((dir_ / "a/b/target").c_str(), 0600);
  ASSERT_EQ(symlink("target", (dir_ / "a/b/link").c_str()), 0);
  Fd folder = openFolderBeneath(base_.get(), "a/b");
  ASSERT_TRUE(folder);
  // Setuid bits are kept, as the mode check at the end confirms.
  EXPECT_TRUE(changeModeBeneath(folder.get(), "target", 04755));
  // Refused with ELOOP, so the target does not become 0777.
  EXPECT_FALSE(changeModeBeneath(folder.get(), "link", 0777));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(changeModeBeneath(folder.get(), "gone", 0644));
  EXPECT_EQ(errno, ENOENT);
  struct stat st;
  ASSERT_EQ(stat((dir_ / "a/b/target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
}
