/*
 * Tests that loadPostLog reads whole lines of /flash/postlog into Console.messageLog, and that
 * savePostLog writes them back with the lines added during the run, inside a FakeRoot entered
 * through callInRoot. runLog is the shared driver: it loads when asked, appends lines as if
 * printed, saves, and returns the loaded lines in brackets. The cases cover a dropped partial last
 * line, zero bytes joining the next line, and an untouched file when nothing is added. They also
 * cover a load without save, trimming to kPostLogKeptBytes at a line boundary, and a FIFO in place
 * of the file.
 */
#include "cli/postlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  // The unterminated "cut" is not loaded, and the save drops it from the file too.
  EXPECT_EQ(runLog(root, true, {}), "[one][][two]");
  EXPECT_EQ(root.read("/flash/postlog"), "one\n\ntwo\n");
  EXPECT_EQ(runLog(root, true, {"three"}), "[one][][two]");
  EXPECT_EQ(root.read("/flash/postlog"), "one\n\ntwo\nthree\n");
}

TEST(PostLog, RunThatStoppedEarlyLeavesZeroBytesThatJoinTheNextLine) {
  FakeRoot root;
  root.write("/flash/postlog", std::string(4096, '\0') + "later\n");
  // The zero bytes contain no line feed, so they become the start of the line that ends at
  // "later".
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
  // With no file and nothing to add, the save still leaves an empty file.
  EXPECT_EQ(fresh.read("/flash/postlog"), "") << "an empty log, not the 4096 zero bytes";
}

TEST(PostLog, ARunCutBeforeItsSaveLeavesTheOldLogWhole) {
  FakeRoot root;
  root.write("/flash/postlog", "one\ntwo\n");
  // Loading without saving stands for a run cut before its save; the file must stay as it was.
  std::string loaded = callInRoot(root, [] {
    Console console;
    loadPostLog(console);
    return std::to_string(console.messageLog.size());
  });
  EXPECT_EQ(loaded, "2");
  EXPECT_EQ(root.read("/flash/postlog"), "one\ntwo\n");
  EXPECT_FALSE(root.exists("/flash/.installer/staged/postlog")) << "no draft left after a save";
  runLog(root, true, {"three"});
  EXPECT_FALSE(root.exists("/flash/.installer/staged/postlog"));
}

TEST(PostLog, KeepsOnlyTheLast64KiBOfLines) {
  FakeRoot root;
  std::string old;
  for (int i = 0; i < 10000; ++i) old += "line " + std::to_string(i) + "\n";
  // 10000 numbered lines are well over the limit, so the save has to trim.
  ASSERT_GT(old.size(), kPostLogKeptBytes);
  root.write("/flash/postlog", old);
  runLog(root, false, {"appended"});
  std::string kept = root.read("/flash/postlog");
  // The bound allows the limit plus the appended "appended\n", which is 9 bytes; the later bound
  // adds "loaded\n", which is 7.
  EXPECT_LE(kept.size(), kPostLogKeptBytes + 9);
  EXPECT_EQ(kept.compare(0, 5, "line "), 0) << "starts at a whole line";
  EXPECT_EQ(kept.substr(kept.size() - 19), "line 9999\nappended\n");
  runLog(root, true, {"loaded"});
  kept = root.read("/flash/postlog");
  EXPECT_LE(kept.size(), kPostLogKeptBytes + 7);
  EXPECT_EQ(kept.compare(0, 5, "line "), 0);
  EXPECT_EQ(kept.substr(kept.size() - 16), "appended\nloaded\n");
}

TEST(PostLog, AFifoInItsPlaceNeitherBlocksNorFeedsTheRun) {
  FakeRoot root;
  ASSERT_EQ(mkfifo(root.host("/flash/postlog").c_str(), 0644), 0);
  // The FIFO yields no loaded lines and does not block, and afterwards the path reads back only
  // the new line.
  EXPECT_EQ(runLog(root, true, {"new"}), "");
  EXPECT_EQ(root.read("/flash/postlog"), "new\n");
}
