// The run's folder handles and the guard built on them: what may be changed,
// answered alike by the kernel's walk and the component walk, and folders
// made without ever following a link, even one planted after the check.
#include "stage/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "stage/guard.h"
#include "support/fake_root.h"
#include "support/in_root.h"

namespace {

const char* stateText(FolderState state) {
  switch (state) {
    case FolderState::Present: return "present";
    case FolderState::Missing: return "missing";
    case FolderState::Blocked: return "blocked";
    case FolderState::Refused: return "refused";
  }
  return "?";
}

std::vector<BeneathWalk> walks() {
  std::vector<BeneathWalk> all{BeneathWalk::Components};
  if (kernelWalksBeneath()) all.push_back(BeneathWalk::Kernel);
  return all;
}

void makeTree(const FakeRoot& root) {
  root.makeDir("/flash/bin");
  root.makeDir("/flash/var/pdb");
  root.makeDir("/etc");
  root.write("/flash/plain", "a file");
  root.symlink("/flash/bin", "/flash/inside");
  root.symlink("/etc", "/flash/outside");
  root.symlink("../etc", "/flash/relative");
}

}  // namespace

TEST(Folders, EveryWalkAnswersAlikeAndNoLinkIsFollowed) {
  struct Case {
    const char* path;
    const char* expected;  // the folder's state; "may change" or "refused" for the path
  } cases[] = {
      {"/flash/bin/x", "present, may change"},
      {"/flash/new/deeper/x", "missing, may change"},
      {"/flash/plain/x", "blocked, may change"},  // fails when it is applied
      {"/flash/inside/x", "refused, refused"},    // a link, even one that stays on flash
      {"/flash/outside/x", "refused, refused"},
      {"/flash/relative/x", "refused, refused"},
      {"/flash/outside/new/x", "refused, refused"},
      {"/etc/x", "refused, refused"},
      {"/flash/bin/../x", "refused, refused"},
      {"/flash/bin/.", "present, refused"},
      {"/tmp/x", "refused, refused"},  // a place only without a RAM disk
      {"/ram/x", "present, may change"},
      {"/rw/pckg/x", "missing, may change"},
      {"/flash/inside", "present, may change"},  // the link itself goes as a link
  };
  for (BeneathWalk walk : walks()) {
    FakeRoot root;
    makeTree(root);
    std::string got = callInRoot(root, [&] {
      setFolderWalk(walk);
      std::string text;
      for (const Case& c : cases) {
        Folder folder;
        const std::string path = c.path;
        text += path + ": " + stateText(lookUpFolder(folderOf(path), folder)) + ", " +
                (mayChange(path) ? "may change" : "refused") + "\n";
      }
      return text;
    });
    std::string expected;
    for (const Case& c : cases) expected += std::string(c.path) + ": " + c.expected + "\n";
    EXPECT_EQ(got, expected) << (walk == BeneathWalk::Kernel ? "kernel walk" : "component walk");
  }
}

TEST(Folders, MadeAsRealDirectoriesAndALinkPlantedAfterTheCheckIsRefused) {
  for (BeneathWalk walk : walks()) {
    FakeRoot root;
    makeTree(root);
    std::string got = callInRoot(root, [&] {
      setFolderWalk(walk);
      std::string text;
      Folder made = openFolder("/flash/new/deeper", true);
      struct stat st;
      text += made && lstat("/flash/new/deeper", &st) == 0 && S_ISDIR(st.st_mode) ? "made" : "not made";
      Folder again;
      text += std::string(", then ") + stateText(lookUpFolder("/flash/new/deeper", again));
      text += again == made ? " (the same handle)" : " (another handle)";

      // Checked while missing, then a link takes its place before it is made.
      Folder checked;
      text += std::string(", race: ") + stateText(lookUpFolder("/flash/race/inner", checked));
      if (symlink("/etc", "/flash/race") != 0) return std::string("cannot plant the link");
      Folder raced = openFolder("/flash/race/inner", true);
      text += raced ? " made" : errno == EPERM ? " refused" : " failed";
      text += lstat("/etc/inner", &st) == 0 ? ", /etc/inner made" : "";

      // A folder removed is looked up again.
      rmdir("/flash/new/deeper");
      forgetFolders("/flash/new");
      text += std::string(", after removal: ") + stateText(lookUpFolder("/flash/new/deeper", again));
      return text;
    });
    EXPECT_EQ(got, "made, then present (the same handle), race: missing refused, after removal: missing")
        << (walk == BeneathWalk::Kernel ? "kernel walk" : "component walk");
  }
}

TEST(Folders, APlaceMayBeALinkToWhereItIsMounted) {
  FakeRoot root;
  root.makeDir("/flash/bin");
  ASSERT_EQ(rename(root.host("/flash").c_str(), root.host("/mnt").c_str()), 0);
  root.symlink("/mnt", "/flash");
  std::string got = callInRoot(root, [] {
    std::string text = mayChange("/flash/bin/x") ? "may change" : "refused";
    FdWriter out;
    bool written = openForWriting(out, "/flash/bin/x", std::ios::trunc);
    out << "x";
    written = out.close() && written;
    return text + (written ? ", written" : ", not written");
  });
  EXPECT_EQ(got, "may change, written");
  EXPECT_EQ(root.read("/mnt/bin/x"), "x");
}

TEST(Folders, WithoutARamDiskTheFallbackStagingPlaceCounts) {
  FakeRoot root;
  ASSERT_EQ(rmdir(root.host("/ram").c_str()), 0);
  root.makeDir("/tmp");
  EXPECT_EQ(callInRoot(root, [] { return std::string(mayChange("/tmp/.installer/x") ? "yes" : "no"); }),
            "yes");
}
