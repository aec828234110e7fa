#include "cli/postlog.h"

#include <gtest/gtest.h>

#include "support/fake_root.h"
#include "support/in_root.h"
#include "ui/console.h"

namespace {

// Runs load (when asked), then adds lines and saves, inside root; returns the
// lines loaded.
std::string runLog(const FakeRoot& root, bool load, const std::vector<std::string>& printed) {
  return callInRoot(root, [&] {
    Console console;
    std::string loaded;
    if (load) {
      loadPostLog(console);
      for (const std::string& line : console.messageLog) loaded += "[" + line + "]";
    }
    for (const std::string& line : printed) console.messageLog.push_back(line);
    savePostLog(console);
    return loaded;
  });
}

}  // namespace

TEST(PostLog, LoadTakesWholeLinesAndSaveRewritesThem) {
  FakeRoot root;
  root.write("/flash/postlog", "one\n\ntwo\ncut");
  EXPECT_EQ(runLog(root, true, {}), "[one][][two]");
  EXPECT_EQ(root.read("/flash/postlog"), "one\n\ntwo\n");
  EXPECT_EQ(runLog(root, true, {"three"}), "[one][][two]");
  EXPECT_EQ(root.read("/flash/postlog"), "one\n\ntwo\nthree\n");
}

TEST(PostLog, RunThatStoppedEarlyLeavesZeroBytesThatJoinTheNextLine) {
  FakeRoot root;
  root.write("/flash/postlog", std::string(4096, '\0') + "later\n");
  EXPECT_EQ(runLog(root, true, {}), "[" + std::string(4096, '\0') + "later]");
}

TEST(PostLog, WithoutLoadLinesAreAppendedAndNothingMeansUntouched) {
  FakeRoot root;
  root.write("/flash/postlog", "old\n");
  runLog(root, false, {});
  EXPECT_EQ(root.read("/flash/postlog"), "old\n");
  runLog(root, false, {"new"});
  EXPECT_EQ(root.read("/flash/postlog"), "old\nnew\n");

  FakeRoot fresh;
  runLog(fresh, true, {});
  EXPECT_EQ(fresh.read("/flash/postlog"), "") << "an empty log, not the 4096 zero bytes";
}
