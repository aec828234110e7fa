// The commit journal seen from the command line: a cut commit finished by the
// next run before it reads the database, a damaged journal refused, failures
// that exit non-zero, the staging folders swept of only what they hold, and a
// saved upgrade waiting for its commit or cancel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/layout.h"
#include "model/version.h"
#include "stage/journal.h"
#include "support/install_root.h"
#include "support/measured_run.h"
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
      if (run.status != 0) {
        EXPECT_EQ(r.out, out);
      }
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

// A decided commit that cannot be finished never takes the device hostage:
// the listing goes on with a warning, a run that would change files stops
// with one line that names the way on, --cancel says why it cannot cancel,
// and --commit applies what it can and lets the device go on. A flush that
// fails is never taken for one that held.
namespace {

std::string kiteWithLib(uint32_t version, const std::string& contents) {
  return packageFile(packageRecipe("kite", version, {{"bin/kite", contents}, {"lib/kite/x", contents}}));
}

// kite 7.1 installed, then what a commit of 7.2 cut after its journal
// leaves, with a file put by hand where 7.2 needs the folder /flash/lib/kite.
struct WaitingRoot : InstallRoot {
  WaitingRoot() {
    EXPECT_EQ(install(packageFile(packageRecipe("system", kV71, {{"bin/sh", "sh"}})), {"-q"}).status, 0);
    EXPECT_EQ(install(kiteWithLib(kV71, "7.1"), {"-q"}).status, 0);
    write(kStaged + "tmpAaaaa1", "7.2");
    write(kStaged + "tmpAaaaa2", "7.2");
    write(kStaged + "tmpAaaaa3", std::to_string(kV72) + " 1700000000\n");
    Manifest ops;
    stageOp(ops, "/flash/bin/kite", {FileOpKind::MoveStaged, kStaged + "tmpAaaaa1"});
    stageOp(ops, "/flash/lib/kite/x", {FileOpKind::MoveStaged, kStaged + "tmpAaaaa2"});
    stageOp(ops, kDb + "kite/version", {FileOpKind::MoveStaged, kStaged + "tmpAaaaa3"});
    write(layout::kJournal, encodeJournal(ops));
    std::remove(host("/flash/lib/kite/x").c_str());
    rmdir(host("/flash/lib/kite").c_str());
    write("/flash/lib/kite", "put here by hand");
  }
};

const char kWaits[] = "could not apply /flash/lib/kite/x: Not a directory";

}  // namespace

TEST(WaitingJournal, EachModeSaysWhatWaitsAndTheWayOn) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // the whole output, or its first line for the listing
  };
  const Case cases[] = {
      {{"--show"}, 0,
       std::string("WARNING: the commit waits: ") + kWaits + " (installer --commit finishes what it can)\n"},
      {{}, 1, std::string("ERROR: the commit waits: ") + kWaits + " (installer --commit finishes what it can)\n"},
      {{"--cleanup"}, 1,
       std::string("ERROR: the commit waits: ") + kWaits + " (installer --commit finishes what it can)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "upgrade run" : c.args[0]);
    WaitingRoot root;
    const std::string version71 = root.read(kDb + "kite/version");
    RunResult r = root.run(c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
      EXPECT_NE(r.out.find("kite "), std::string::npos) << "the listing goes on: " << r.out;
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    // What could be applied was: only the blocked file and what comes after
    // it wait.
    EXPECT_EQ(root.read("/flash/bin/kite"), "7.2");
    EXPECT_TRUE(root.exists(layout::kJournal));
    EXPECT_EQ(root.read(kDb + "kite/version"), version71);
  }
}

TEST(WaitingJournal, CancelSaysWhyAndCommitFinishesWhatItCan) {
  WaitingRoot root;
  RunResult cancel = root.runInside({"--cancel"});
  if (cancel.status == -2) GTEST_SKIP() << "cannot enter the root here";
  EXPECT_EQ(cancel.status, 255);
  EXPECT_EQ(cancel.out, std::string("ERROR: cannot cancel: the commit is decided: ") + kWaits +
                            " (installer --commit finishes what it can)\n");
  EXPECT_TRUE(root.exists(layout::kJournal));

  RunResult commit = root.runInside({"--commit"});
  EXPECT_EQ(commit.status, 255);
  EXPECT_EQ(commit.out, std::string("ERROR: ") + kWaits +
                            "\nERROR: the commit was finished in part: 1 of 3 operations could not be "
                            "applied; reinstall the packages they belong to\n");
  EXPECT_FALSE(root.exists(layout::kJournal));
  EXPECT_EQ(root.read("/flash/bin/kite"), "7.2");
  EXPECT_EQ(root.read("/flash/lib/kite"), "put here by hand");
  EXPECT_EQ(root.read(kDb + "kite/version"), std::to_string(kV72) + " 1700000000\n");

  // The device goes on: the listing is clean, and once the way is clear one
  // run uninstalls the package and installs it again.
  RunResult show = root.run({"--show"});
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(show.out.find("WARNING"), std::string::npos) << show.out;
  std::remove(root.host("/flash/lib/kite").c_str());
  root.write("/ram/pdb/kite/schedule", "uninstall\n");
  root.write("/flash/rw/pckg/kite.vpk", kiteWithLib(kV72, "7.2"));
  RunResult again = root.run({});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(root.read("/flash/lib/kite/x"), "7.2");
}

TEST(WaitingJournal, ADamagedJournalIsRemovedByCommitAndOnlyThere) {
  WaitingRoot root;
  std::string bytes = root.read(layout::kJournal);
  bytes[bytes.size() / 2] ^= 0x20;
  root.write(layout::kJournal, bytes);
  const std::string damaged =
      "the commit journal /flash/.installer/journal is damaged (checksum mismatch): none of it was applied";
  RunResult show = root.run({"--show"});
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(show.out.substr(0, show.out.find('\n') + 1),
            "WARNING: " + damaged + " (installer --commit removes it)\n");
  RunResult cancel = root.runInside({"--cancel"});
  if (cancel.status == -2) GTEST_SKIP() << "cannot enter the root here";
  EXPECT_EQ(cancel.status, 255);
  EXPECT_EQ(cancel.out, "ERROR: cannot cancel: " + damaged + " (installer --commit removes it)\n");
  const TreeSnapshot before = root.snapshot();
  RunResult commit = root.runInside({"--commit"});
  EXPECT_EQ(commit.status, 255);
  EXPECT_EQ(commit.out, "ERROR: " + damaged + "; it is removed\n");
  TreeSnapshot expected = before;
  expected.erase(layout::kJournal);
  EXPECT_EQ(describeDifferences(expected, root.snapshot()), "");
  EXPECT_EQ(root.run({}).status, 0) << "the device goes on";
}

// The flushes of a commit made to fail (strace's fault injection: the
// kernel's call answers EIO): before the journal nothing changes; after
// it the journal stays for the next run, which finishes the commit.
TEST(WaitingJournal, AFailedFlushIsNeverTakenForOneThatHeld) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
  if (underEmulator()) GTEST_SKIP() << "strace would trace the emulator";
  struct Case {
    const char* when;  // the syncfs call that fails
    int status;
    const char* out;
    bool journal;
  };
  const Case cases[] = {
      {"1", 1, "ERROR: could not commit the file operations: flushing /flash: Input/output error\n", false},
      {"2", 1, "ERROR: could not flush /flash: Input/output error; the next run finishes the commit\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    InstallRoot root;
    ASSERT_EQ(root.install(kiteWithLib(kV71, "7.1"), {"-q"}).status, 0);
    const TreeSnapshot before = root.tree();
    RunResult r = runProgram({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                              std::string("inject=syncfs:error=EIO:when=") + c.when, installerBinary(),
                              "-r", root.path(), "-"},
                             {}, kiteWithLib(kV72, "7.2"));
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_EQ(root.exists(layout::kJournal), c.journal);
    if (!c.journal) {
      EXPECT_EQ(describeDifferences(before, root.tree()), "");
      continue;
    }
    RunResult next = root.run({"-q"});
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_FALSE(root.exists(layout::kJournal));
    EXPECT_EQ(root.read("/flash/bin/kite"), "7.2");
  }
}
