// The commit journal seen from the command line: a cut commit finished by the
// next run before it reads the database, a damaged journal refused, failures
// that exit non-zero, the staging folders swept of only what they hold, and a
// saved upgrade waiting for its commit or cancel.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/layout.h"
#include "model/version.h"
#include "stage/journal.h"
#include "support/install_root.h"
#include "support/packages.h"

namespace {

constexpr uint32_t kV71 = makeVersion(7, 1, 'f', 0);
constexpr uint32_t kV72 = makeVersion(7, 2, 'f', 0);
const std::string kDb = "/flash/var/pdb/";
const std::string kStaged = "/flash/.installer/staged/";

std::string kite(uint32_t version, const std::string& contents) {
  return packageFile(packageRecipe("kite", version, {{"bin/kite", contents}}));
}

}  // namespace

TEST(Journal, ACutCommitIsFinishedBeforeTheDatabaseIsRead) {
  InstallRoot root;
  ASSERT_EQ(root.install(kite(kV71, "7.1"), {"-q"}).status, 0);
  const std::string version72 = root.read(kDb + "kite/version");
  // What a commit of 7.2 cut after its journal leaves: the journal, the staged
  // files, and the database entry still at 7.1 with the file half there.
  root.write(kStaged + "tmp000001", "7.2");
  root.write(kStaged + "tmp000002", std::to_string(kV72) + " 1700000000\n");
  Manifest ops;
  stageOp(ops, "/flash/bin/kite", {FileOpKind::MoveStaged, kStaged + "tmp000001"});
  stageOp(ops, kDb + "kite/version", {FileOpKind::MoveStaged, kStaged + "tmp000002"});
  root.write(layout::kJournal, encodeJournal(ops));

  RunResult r = root.run({"--show"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" 7.2 "), std::string::npos) << r.out;
  EXPECT_EQ(root.read("/flash/bin/kite"), "7.2");
  EXPECT_FALSE(root.exists(layout::kJournal));
  EXPECT_FALSE(root.exists("/flash/.installer"));
  // Finished once, nothing is left to do.
  const TreeSnapshot done = root.snapshot();
  EXPECT_EQ(root.run({"--show"}).out, r.out);
  EXPECT_EQ(describeDifferences(done, root.snapshot()), "");
}

// A journal that was altered, or that names anything no commit of the
// installer writes, is refused whole by every run.
TEST(Journal, ADamagedOrOutOfBoundsJournalIsReportedAndNoneOfItApplied) {
  InstallRoot root;
  ASSERT_EQ(root.install(kite(kV71, "7.1"), {"-q"}).status, 0);
  root.write("/flash/keep/file", "kept");
  root.write("/outside/victim", "a file outside the places");
  root.write("/rw/data/file", "a user's file");
  root.write("/etc/shadow", "secrets");
  root.write(kStaged + "tmp000001", "7.2");
  const std::string staged = kStaged + "tmp000001";
  // Each journal also removes /flash/keep/file and moves a staged file.
  struct Case {
    FileOpKind kind;
    std::string target;
    std::string source;
    const char* reason;
  } cases[] = {
      {FileOpKind::MoveStaged, "/flash/bin/kite", staged, "checksum mismatch"},
      {FileOpKind::Remove, "/outside/victim", "", "record 3: target outside /flash and /rw"},
      {FileOpKind::Remove, "/flash/../outside/victim", "", "record 1: target with a . or .. component"},
      {FileOpKind::Remove, "/flash", "", "record 1: target is a place"},
      {FileOpKind::Remove, "/flash/.installer/staged", "", "record 1: target in the installer's folder"},
      {FileOpKind::MoveStaged, "/flash/bin/stolen", "/rw/data/file", "record 2: source not a staged file"},
      {FileOpKind::Symlink, "/flash/var/pdb/kite/image", "/etc/shadow", "record 3: link not to the boot image"},
      {FileOpKind::Symlink, "/flash/bin/shadow", "/etc/shadow", "record 2: link not at a stored image"},
  };
  // What each run does after such a journal; REASON stands for its reason.
  // The listing goes on after its warning.
  const std::string refusal =
      "the commit journal /flash/.installer/journal is damaged (REASON): none of it was applied "
      "(installer --commit removes it)\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } runs[] = {{{}, 1, "ERROR: " + refusal}, {{"--show"}, 0, "WARNING: " + refusal}};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Manifest ops;
    stageOp(ops, "/flash/keep/file", {FileOpKind::Remove, {}});
    stageOp(ops, "/flash/bin/new", {FileOpKind::MoveStaged, staged});
    stageOp(ops, c.target, {c.kind, c.source});
    std::string bytes = encodeJournal(ops);
    if (std::string(c.reason) == "checksum mismatch") bytes[bytes.size() / 2] ^= 0x20;
    root.write(layout::kJournal, bytes);
    const TreeSnapshot before = root.snapshot();
    for (const auto& run : runs) {
      RunResult r = root.run(run.args);
      EXPECT_EQ(r.status, run.status);
      std::string out = run.out;
      out.replace(out.find("REASON"), 6, c.reason);
      EXPECT_EQ(r.out.substr(0, out.size()), out);
      if (run.status != 0) EXPECT_EQ(r.out, out);
      EXPECT_EQ(describeDifferences(before, root.snapshot()), "");
    }
    EXPECT_EQ(root.read("/outside/victim"), "a file outside the places");
    EXPECT_EQ(root.read("/rw/data/file"), "a user's file");
    EXPECT_EQ(root.read("/etc/shadow"), "secrets");
    EXPECT_EQ(root.read("/flash/keep/file"), "kept");
  }
}

TEST(Journal, ACommitThatCannotApplyAnOperationFailsAndChangesNothing) {
  InstallRoot root;
  ASSERT_EQ(root.install(kite(kV71, "7.1"), {"-q"}).status, 0);
  // A directory stands where 7.2 puts a file.
  root.write("/flash/lib/kite/keep", "a user's file");
  const TreeSnapshot before = root.tree();
  RunResult r = root.install(
      packageFile(packageRecipe("kite", kV72, {{"bin/kite", "7.2"}, {"lib/kite", "a file"}})));
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(root.messages(),
            "ERROR: could not commit the file operations: /flash/lib/kite: Is a directory\n");
  EXPECT_EQ(describeDifferences(before, root.tree()), "");
}

TEST(Journal, OnlyWhatTheStagingFoldersHoldIsEverSwept) {
  InstallRoot root;
  root.write("/flash/tmpbackup", "a user's backup");
  root.write(kStaged + "tmpLeft01", "debris of a cut run");
  ASSERT_EQ(root.install(packageFile(packageRecipe("kite", kV71, {{"bin/tmpabc123", "ours"}})),
                         {"-q"})
                .status,
            0);
  EXPECT_EQ(root.read("/flash/bin/tmpabc123"), "ours");
  EXPECT_FALSE(root.exists(kStaged + "tmpLeft01"));
  ASSERT_EQ(root.install(packageFile(packageRecipe("wren", kV71, {{"bin/wren", "w"}})), {"-q"})
                .status,
            0);
  EXPECT_EQ(root.read("/flash/bin/tmpabc123"), "ours");
  EXPECT_EQ(root.read("/flash/tmpbackup"), "a user's backup");
}

TEST(Journal, ASavedUpgradeWaitsForItsCommitOrCancelAndARestartDropsIt) {
  InstallRoot root;
  ASSERT_EQ(root.install(kite(kV71, "7.1"), {"-q"}).status, 0);
  root.write("/flash/rw/pckg/kite.vpk", kite(kV72, "7.2"));
  ASSERT_EQ(root.run({"-q", "--safe"}).status, 0);
  ASSERT_TRUE(root.exists("/ram/MANIFEST"));
  const TreeSnapshot saved = root.snapshot();

  // Any other run that changes files is refused meanwhile.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--cleanup"}}) {
    RunResult r = root.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR: an upgrade saved with --safe is waiting: run --commit or --cancel first\n");
    EXPECT_EQ(describeDifferences(saved, root.snapshot()), "");
  }
  RunResult show = root.run({"--show"});
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.out.find(" 7.1 "), std::string::npos) << show.out;

  // A restart loses the saved operations; the next run removes their staged
  // files, and none of them is ever taken for a package.
  std::filesystem::remove(root.host("/ram/MANIFEST"));
  show = root.run({"--show"});
  EXPECT_EQ(show.out.find("tmp"), std::string::npos) << show.out;
  ASSERT_EQ(root.run({"-q"}).status, 0);
  EXPECT_FALSE(root.exists("/flash/.installer"));
  EXPECT_EQ(root.read("/flash/bin/kite"), "7.2");
}
