// The commit through the journal: what it applies and in which order, what a
// failure before and during it leaves, and the next run finishing it.
#include "stage/commit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "model/layout.h"
#include "stage/journal.h"
#include "stage/removal.h"
#include "stage/staged_copy.h"
#include "stage/staged_file.h"
#include "stage/staging_area.h"
#include "support/fake_root.h"
#include "support/in_root.h"
#include "support/scratch.h"
#include "ui/console.h"

namespace {

// Turns the status into the word the expected strings use; "?" covers a value outside the listed
// cases.
const char* statusText(CommitStatus status) {
  switch (status) {
    case CommitStatus::Done: return "done";
    case CommitStatus::NotStarted: return "not started";
    case CommitStatus::Unfinished: return "unfinished";
  }
  return "?";
}

// Same for finishing a journal. "clean" is what a run reports once no journal is left, as the last
// call in each journal test shows.
const char* recoveryText(RecoveryStatus status) {
  switch (status) {
    case RecoveryStatus::Clean: return "clean";
    case RecoveryStatus::Finished: return "finished";
    case RecoveryStatus::Failed: return "failed";
  }
  return "?";
}

// Commits manifest inside root; the status and the console's lines.
std::string commitIn(const FakeRoot& root, const Manifest& manifest) {
  // Runs inside callInRoot so the manifest's /flash paths resolve in the fake root. The result is
  // the status word, then one line per console message, so a test can compare everything in one
  // EXPECT_EQ.
  return callInRoot(root, [&] {
    Console console;
    std::string result = statusText(commitManifest(console, manifest, false));
    for (const std::string& line : console.messageLog) result += "\n" + line;
    return result;
  });
}

// The default Stop is the waiting run; Force is the --commit way that applies what it can and
// drops the journal.
std::string finishIn(const FakeRoot& root, JournalWaits mode = JournalWaits::Stop) {
  return callInRoot(root, [mode] {
    Console console;
    std::string result = recoveryText(finishJournal(console, mode));
    for (const std::string& line : console.messageLog) result += "\n" + line;
    return result;
  });
}

// Staging folder on flash; files under it serve as MoveStaged sources that a finished commit
// consumes.
constexpr char kStaged[] = "/flash/.installer/staged/";

// Writes a staged file into the fake root and returns its in-root path, ready to use as a
// MoveStaged source.
std::string staged(const FakeRoot& root, const std::string& name, const std::string& text) {
  root.write(kStaged + name, text);
  return kStaged + name;
}

}  // namespace

// One manifest mixes moves, removals of a file and of a folder, a link in folders not yet there,
// and package entries under /flash/var/pdb, one in a new folder. Afterwards the journal and every
// staged file are gone.
TEST(Commit, AppliesFilesBeforeTheEntriesThatDescribeThemAndLeavesNothingBehind) {
  FakeRoot root;
  root.write("/flash/a/x", "old");
  root.write("/flash/a/b", "replaced");
  root.write("/flash/gone/f", "f");
  root.write("/flash/gone/.hidden", "h");
  root.write("/flash/var/pdb/p/version", "1");
  Manifest manifest;
  stageOp(manifest, "/flash/a/b", {FileOpKind::MoveStaged, staged(root, "tmp000001", "moved")});
  stageOp(manifest, "/flash/a/x", {FileOpKind::Remove, {}});
  stageOp(manifest, "/flash/gone", {FileOpKind::Remove, {}});
  // The link is made at /flash/new/deep/image, pointing to /flash/bootimage, and its missing
  // parent folders are created.
  stageSymlink(manifest, "/flash/bootimage", "/flash/new/deep/image");
  stageOp(manifest, "/flash/var/pdb/p/version",
          {FileOpKind::MoveStaged, staged(root, "tmp000002", "2")});
  stageOp(manifest, "/flash/var/pdb/q/version",
          {FileOpKind::MoveStaged, staged(root, "tmp000003", "new dirs")});
  EXPECT_EQ(commitIn(root, manifest), "done");

  EXPECT_FALSE(root.exists("/flash/a/x"));
  EXPECT_EQ(root.read("/flash/a/b"), "moved");
  EXPECT_FALSE(root.exists("/flash/gone/f"));
  EXPECT_TRUE(root.exists("/flash/gone/.hidden")) << "a directory that still holds something stays";
  char link[64] = {};
  // readlink does not terminate its result. The buffer is zeroed and given one byte less than its
  // size, so link stays a C string.
  ASSERT_GT(readlink(root.host("/flash/new/deep/image").c_str(), link, sizeof link - 1), 0);
  EXPECT_STREQ(link, "/flash/bootimage");
  EXPECT_EQ(root.read("/flash/var/pdb/p/version"), "2");
  EXPECT_EQ(root.read("/flash/var/pdb/q/version"), "new dirs");
  // A finished commit removes its journal and empties the flash staging folder.
  EXPECT_FALSE(root.exists(layout::kJournal));
  EXPECT_TRUE(snapshotTree(root.host("/flash/.installer/staged")).empty());
}

// A journal whose operation is blocked by what was put in the way after it
// was written: the files that can be applied are, the entries stay old, and
// the journal waits until the way is clear; or --commit's way on applies
// what it can and lets it go.
TEST(Commit, AJournalThatCannotBeAppliedKeepsTheEntriesOldUntilTheWayIsClearOrItIsGivenUp) {
  // The same blocked journal runs once waiting and once forced, each pass on a fresh root.
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "given up" : "waiting");
    FakeRoot root;
    root.write("/flash/bin/tool", "7.1");
    root.write("/flash/var/pdb/p/version", "7.1");
    // A file stands where /flash/plain/x needs a folder; this is the journal's one obstacle.
    root.write("/flash/plain", "a file where a directory is needed");
    Manifest ops;
    stageOp(ops, "/flash/bin/tool", {FileOpKind::MoveStaged, staged(root, "tmpAaaaa1", "7.2")});
    stageOp(ops, "/flash/plain/x", {FileOpKind::MoveStaged, staged(root, "tmpAaaaa2", "7.2")});
    stageOp(ops, "/flash/var/pdb/p/version", {FileOpKind::MoveStaged, staged(root, "tmpAaaaa3", "7.2")});
    // The journal is written directly rather than through commitManifest, which refuses this clash
    // up front. It stands for an obstacle that appears after the journal exists.
    root.write(layout::kJournal, encodeJournal(ops));
    if (force) {
      // Forced, the two operations that can be applied land, the pdb entry included. The failure
      // is reported as 1 of 3, and the journal is dropped, so the next run finds nothing.
      EXPECT_EQ(finishIn(root, JournalWaits::Force),
                "failed\nERROR: could not apply /flash/plain/x: Not a directory\nERROR: the commit was "
                "finished in part: 1 of 3 operations could not be applied; reinstall the packages they "
                "belong to");
      EXPECT_EQ(root.read("/flash/var/pdb/p/version"), "7.2");
      EXPECT_FALSE(root.exists(layout::kJournal));
      EXPECT_EQ(finishIn(root), "clean");
      continue;
    }
    // Two runs in a row fail the same way; a waiting journal is not used up by retrying.
    for (int run = 0; run < 2; ++run)
      EXPECT_EQ(finishIn(root), "failed\nERROR: the commit waits: could not apply /flash/plain/x: Not a "
                                "directory (installer --commit finishes what it can)");
    // The file that could be applied already has its new contents while the journal waits.
    EXPECT_EQ(root.read("/flash/bin/tool"), "7.2");
    EXPECT_EQ(root.read("/flash/var/pdb/p/version"), "7.1") << "the entry changes after the files";
    EXPECT_TRUE(root.exists(layout::kJournal));
    // Clearing the obstacle lets the next run apply the rest, entry included, and remove the
    // journal.
    unlink(root.host("/flash/plain").c_str());
    EXPECT_EQ(finishIn(root), "finished");
    EXPECT_EQ(root.read("/flash/plain/x"), "7.2");
    EXPECT_EQ(root.read("/flash/var/pdb/p/version"), "7.2");
    EXPECT_FALSE(root.exists(layout::kJournal));
    EXPECT_EQ(finishIn(root), "clean");
  }
}

// Whatever would make an operation fail once the journal is written is
// found before it: the commit does not start and nothing changes.
TEST(Commit, WhatCanOnlyFailLaterIsRefusedBeforeAnythingChanges) {
  // Each row adds an operation beside the valid /flash/bin/tool move. A refused commit must leave
  // the whole tree as it was, tool included.
  struct Case {
    const char* what;
    const char* line;  // empty: no clash, the commit is done
  } cases[] = {
      {"directory", "ERROR: could not commit the file operations: /flash/bin/dir: Is a directory"},
      {"directory the run fills",
       "ERROR: could not commit the file operations: /flash/bin/dir/more needs a folder where "
       "/flash/bin/dir is a file"},
      {"no source",
       "ERROR: could not commit the file operations: /flash/bin/new from "
       "/flash/.installer/staged/tmpgone00: No such file or directory"},
      {"outside", "ERROR: could not commit the file operations: /etc/passwd: Operation not permitted"},
      {"file on the way",
       "ERROR: could not commit the file operations: /flash/plain/x needs a folder where /flash/plain "
       "is a file"},
      {"file the run makes on the way",
       "ERROR: could not commit the file operations: /flash/new/a/x needs a folder where /flash/new/a is "
       "a file"},
      {"link on the way",
       "ERROR: could not commit the file operations: /flash/link/x needs a folder where /flash/link is a "
       "link"},
      {"file on the way that the run removes", ""},
      {"removal below a file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRoot root;
    root.write("/flash/bin/tool", "old");
    root.makeDir("/flash/bin/dir");
    root.write("/flash/bin/dir/inside", "kept");
    root.write("/flash/plain", "a file");
    root.makeDir("/flash/real");
    root.symlink("real", "/flash/link");
    Manifest manifest;
    stageOp(manifest, "/flash/bin/tool", {FileOpKind::MoveStaged, staged(root, "tmp000001", "new")});
    // Copied into a std::string so rows can be picked with ==, which on two const char* would
    // compare pointers.
    const std::string what = c.what;
    if (what == "directory") {
      stageOp(manifest, "/flash/bin/dir", {FileOpKind::MoveStaged, staged(root, "tmp000002", "x")});
    } else if (what == "directory the run fills") {
      stageOp(manifest, "/flash/bin/dir", {FileOpKind::MoveStaged, staged(root, "tmp000002", "x")});
      stageOp(manifest, "/flash/bin/dir/more", {FileOpKind::MoveStaged, staged(root, "tmp000003", "x")});
    } else if (what == "no source") {
      stageOp(manifest, "/flash/bin/new", {FileOpKind::MoveStaged, "/flash/.installer/staged/tmpgone00"});
    } else if (what == "outside") {
      // Places a link at /etc/passwd, outside /flash, which the check refuses.
      stageSymlink(manifest, "/flash/bin/tool", "/etc/passwd");
    } else if (what == "file on the way") {
      stageOp(manifest, "/flash/plain/x", {FileOpKind::MoveStaged, staged(root, "tmp000002", "x")});
    } else if (what == "file the run makes on the way") {
      // /flash/new/a-b sorts between /flash/new/a and /flash/new/a/x because '-' comes before '/'.
      // The file and the path that needs it as a folder are therefore not neighbors.
      stageOp(manifest, "/flash/new/a", {FileOpKind::MoveStaged, staged(root, "tmp000002", "x")});
      stageOp(manifest, "/flash/new/a-b", {FileOpKind::MoveStaged, staged(root, "tmp000003", "x")});
      stageOp(manifest, "/flash/new/a/x", {FileOpKind::MoveStaged, staged(root, "tmp000004", "x")});
    } else if (what == "link on the way") {
      stageOp(manifest, "/flash/link/x", {FileOpKind::MoveStaged, staged(root, "tmp000002", "x")});
    } else if (what == "file on the way that the run removes") {
      // The file in the way is removed earlier in the same run, so the folder can be made and the
      // commit goes through.
      stageOp(manifest, "/flash/plain", {FileOpKind::Remove, {}});
      stageOp(manifest, "/flash/plain/x", {FileOpKind::MoveStaged, staged(root, "tmp000002", "x")});
    } else {
      // Removing a path below a file is not treated as a clash.
      stageOp(manifest, "/flash/plain/x", {FileOpKind::Remove, {}});
    }
    // Snapshot of the whole fake root, compared after a refusal.
    TreeSnapshot before = root.snapshot();
    const std::string result = commitIn(root, manifest);
    // An empty line marks the rows that must commit.
    if (*c.line == '\0') {
      EXPECT_EQ(result, "done");
      EXPECT_EQ(root.read("/flash/bin/tool"), "new");
      continue;
    }
    // "not started" plus the one error line; describeDifferences must then report nothing at all.
    EXPECT_EQ(result, std::string("not started\n") + c.line);
    EXPECT_EQ(describeDifferences(before, root.snapshot()), "");
  }
}

// Staged files on two tmpfs mounts are copied onto flash before the journal. The move lands the
// copy with the source's mode, and both sources are gone afterwards.
TEST(Commit, AStagedFileInRamIsCopiedToFlashBeforeTheJournalAndGoesAfterwards) {
  FakeRoot root;
  TmpfsMount ram(root.host("/ram"), "4m");
  TmpfsMount rw(root.host("/rw"), "1m");
  // Mounting needs privileges; without them the test is skipped rather than failed.
  if (!ram.mounted() || !rw.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  std::string data(200000, 'x');
  // Mode 0751 is set on the source here and checked on the target below.
  root.write("/ram/.installer/staged/tmp000001", data, 0751);
  root.write("/rw/.installer/staged/tmp000002", "a copy staged on another place");
  root.write("/flash/bin/tool", "old contents");
  Manifest manifest;
  stageOp(manifest, "/flash/bin/tool", {FileOpKind::MoveStaged, "/ram/.installer/staged/tmp000001"});
  stageOp(manifest, "/flash/var/pdb/p/image", {FileOpKind::MoveStaged, "/rw/.installer/staged/tmp000002"});
  EXPECT_EQ(commitIn(root, manifest), "done");
  EXPECT_EQ(root.read("/flash/bin/tool"), data);
  struct stat st;
  ASSERT_EQ(stat(root.host("/flash/bin/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(root.read("/flash/var/pdb/p/image"), "a copy staged on another place");
  EXPECT_FALSE(root.exists("/ram/.installer/staged/tmp000001")) << "its copy took its place";
  EXPECT_FALSE(root.exists("/rw/.installer/staged/tmp000002")) << "its copy took its place";
  EXPECT_TRUE(snapshotTree(root.host("/flash/.installer/staged")).empty());
}

// Flash is a 1 MiB tmpfs, and the staged replacement is 2 << 20 = 2,097,152 bytes, so its copy
// cannot fit. The small file listed first would fit, yet the commit does not start at all.
TEST(Commit, NoRoomOnFlashForACopyChangesNothing) {
  FakeRoot root;
  TmpfsMount flash(root.host("/flash"), "1m");
  TmpfsMount ram(root.host("/ram"), "4m");
  if (!flash.mounted() || !ram.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  root.write("/ram/.installer/staged/tmp000001", std::string(2 << 20, 'h'));
  root.write("/ram/.installer/staged/tmp000002", "small");
  root.write("/flash/old", std::string(100 << 10, 'o'));
  Manifest manifest;
  stageOp(manifest, "/flash/a-small", {FileOpKind::MoveStaged, "/ram/.installer/staged/tmp000002"});
  stageOp(manifest, "/flash/old", {FileOpKind::MoveStaged, "/ram/.installer/staged/tmp000001"});
  // Only flash is snapshotted; the RAM staging area is not compared.
  TreeSnapshot before = snapshotTree(root.host("/flash"));
  EXPECT_EQ(commitIn(root, manifest),
            "not started\nERROR: could not commit the file operations: /flash/old: No space left on "
            "device");
  TreeSnapshot after = snapshotTree(root.host("/flash"));
  // The staging folders the attempt left on flash are dropped, so only the rest of flash must
  // match.
  after.erase("/.installer");
  after.erase("/.installer/staged");
  EXPECT_EQ(describeDifferences(before, after), "");
}

// Debris inside the staging folders goes. Files elsewhere whose names merely look like staged ones
// stay.
TEST(Commit, TheSweepRemovesOnlyWhatIsInTheStagingFolders) {
  FakeRoot root;
  root.write("/flash/.installer/staged/tmp123456", "debris");
  root.write("/flash/.installer/staged/postlog", "debris");
  root.write("/ram/.installer/staged/tmpabcdef", "debris");
  root.write("/flash/bin/tmpabc123", "a package's own file");
  root.write("/flash/tmpbackup", "a user's file");
  root.write("/flash/bin/.tmp-0123456789abcdef", "a name the installer once used");
  root.write("/outside", "not ours");
  // /rw/.installer is a link to a file outside; the sweep must not follow it, and /outside must
  // survive.
  root.symlink("/outside", "/rw/.installer");
  callInRoot(root, [] {
    sweepStagingFolders();
    return std::string();
  });
  EXPECT_TRUE(snapshotTree(root.host("/flash/.installer/staged")).empty());
  EXPECT_TRUE(snapshotTree(root.host("/ram/.installer/staged")).empty());
  EXPECT_TRUE(root.exists("/flash/bin/tmpabc123"));
  EXPECT_TRUE(root.exists("/flash/tmpbackup"));
  EXPECT_TRUE(root.exists("/flash/bin/.tmp-0123456789abcdef"));
  EXPECT_TRUE(root.exists("/outside"));
}

TEST(Commit, AFileMakesWayForAFolderOfItsName) {
  // 7.1 has the file lib/foo, 7.2 the folder lib/foo with a file in it: the
  // removal of the file comes first, then the folder is made where it stood.
  FakeRoot root;
  root.write("/flash/lib/foo", "a file of 7.1");
  // Staging happens inside callInRoot, so createStagedFile puts its file in the fake root.
  std::string result = callInRoot(root, [] {
    Manifest manifest;
    // The removal is staged before the file below it, the order in which a file turns into a
    // folder.
    stageRemoval(manifest, "/flash/lib/foo");
    StagedFile out;
    // 3 is the length of "7.2", the text written next; close must succeed before committing.
    createStagedFile(out, manifest, "/flash/lib/foo/bar", 3, 0);
    out << "7.2";
    if (!out.close()) return std::string("not staged");
    Console console;
    std::string text = statusText(commitManifest(console, manifest, false));
    for (const std::string& line : console.messageLog) text += "\n" + line;
    return text;
  });
  EXPECT_EQ(result, "done");
  EXPECT_EQ(root.read("/flash/lib/foo/bar"), "7.2");
}

// The files of a folder that does not exist yet wait in one staged folder,
// which the commit moves into place whole: the folder that lands is the
// staged one. Whatever the run did to its operations since (a file staged
// again, moved to another target, dropped; a link or a file of another
// staging below the folder; the folder made meanwhile), what lands is what
// the operations say, each file with its mode, and nothing stays behind.
TEST(Commit, AFolderTheRunBringsLandsWholeOrFileByFileAsItsOperationsSay) {
  // One change per row, made after the four files are staged and before the commit.
  enum class Change { None, Beside, StagedAgain, MovedElsewhere, Dropped, LinkBelow, TooDeep, MadeMeanwhile };
  // Expected describeDifferences lines, "+ path: kind mode contents", one per entry the commit
  // added, in path order.
  const std::string base =
      "+ /flash/bin/tool: file 0755 tool\n"
      "+ /flash/opt: dir 0755\n"
      "+ /flash/opt/kite: dir 0755\n"
      "+ /flash/opt/kite/bin: dir 0755\n"
      "+ /flash/opt/kite/bin/run: file 0755 run\n"
      "+ /flash/opt/kite/lib: dir 0755\n";
  // base plus lib/a and lib/b with their modes.
  const std::string ab = base +
                         "+ /flash/opt/kite/lib/a: file 0644 a\n"
                         "+ /flash/opt/kite/lib/b: file 0600 b\n";
  // A file too deep for the staged folder is staged on its own, and moved
  // into the folder once that has landed.
  std::string deep = ab + "+ /flash/opt/kite/share: dir 0755\n";
  std::string deepPath = "/flash/opt/kite/share";
  // Forty one-character folders, 0 to 9 repeated below share, add 80 characters to the path. The
  // doc file at the bottom is the one too deep for the staged folder.
  for (int i = 0; i < 40; ++i) {
    deepPath += "/" + std::to_string(i % 10);
    deep += "+ " + deepPath + ": dir 0755\n";
  }
  deep += "+ " + deepPath + "/doc: file 0644 doc\n";
  struct Case {
    const char* what;
    Change change;
    std::string landed;  // how the folder landed, then what changed
  } cases[] = {
      {"as staged", Change::None, "moved whole\n" + ab},
      // Two staged folders, one sorting between the other and its files.
      {"another beside", Change::Beside,
       "moved whole\n" + ab.substr(0, ab.find("+ /flash/opt/kite:")) +
           "+ /flash/opt-x: dir 0755\n+ /flash/opt-x/y: file 0644 y\n" +
           ab.substr(ab.find("+ /flash/opt/kite:"))},
      {"staged again", Change::StagedAgain,
       "made anew\n" + base +
           "+ /flash/opt/kite/lib/a: file 0640 again\n"
           "+ /flash/opt/kite/lib/b: file 0600 b\n"},
      {"moved elsewhere", Change::MovedElsewhere,
       "made anew\n+ /flash/bin/b: file 0600 b\n" + base + "+ /flash/opt/kite/lib/a: file 0644 a\n"},
      {"dropped", Change::Dropped, "made anew\n" + base + "+ /flash/opt/kite/lib/b: file 0600 b\n"},
      {"link below", Change::LinkBelow,
       "made anew\n" + ab + "+ /flash/opt/kite/link: link /flash/bin/tool\n"},
      {"too deep", Change::TooDeep, "moved whole\n" + deep},
      {"made meanwhile", Change::MadeMeanwhile,
       "made anew\n" + ab + "+ /flash/opt/kite/own: file 0644 own\n"},
  };
  for (const Case& c : cases) {
    FakeRoot root;
    root.makeDir("/flash/bin");
    const TreeSnapshot before = root.snapshot();
    // Everything from staging to the commit runs inside callInRoot, so plain paths such as
    // /flash/opt in mkdir and stat resolve in the fake root.
    const std::string how = callInRoot(root, [&] {
      Manifest manifest;
      PendingModes modes;
      // Stages text for target with its size, records the wanted mode, writes, and returns whether
      // close succeeded.
      auto stage = [&](const std::string& target, const std::string& text, uint32_t mode) {
        StagedFile out;
        createStagedFile(out, manifest, target, static_cast<uint32_t>(text.size()), 0);
        // Modes are only recorded here and go on at applyModes below, after the row's change, so a
        // file staged again carries its new mode.
        modes.add(out, mode);
        out << text;
        return out.close();
      };
      if (!stage("/flash/opt/kite/bin/run", "run", 0755) || !stage("/flash/opt/kite/lib/a", "a", 0644) ||
          !stage("/flash/opt/kite/lib/b", "b", 0) || !stage("/flash/bin/tool", "tool", 0755))
        return std::string("not staged");
      // run's staged source lies inside the staged folder that stands for /flash/opt.
      const std::string run = manifest.at("/flash/opt/kite/bin/run").source;
      struct stat staged;
      // Stripping "/kite/bin/run" from that source leaves the folder's path. Its inode, kept in
      // staged, later tells whether the /flash/opt that landed is that same folder.
      if (stat(run.substr(0, run.size() - std::strlen("/kite/bin/run")).c_str(), &staged) != 0)
        return std::string("no staged folder");
      switch (c.change) {
        case Change::None: break;
        case Change::Beside: (void)stage("/flash/opt-x/y", "y", 0644); break;
        case Change::StagedAgain: (void)stage("/flash/opt/kite/lib/a", "again", 0640); break;
        case Change::MovedElsewhere: (void)restageMove(manifest, "/flash/opt/kite/lib/b", "/flash/bin/b"); break;
        case Change::Dropped: stageRemoval(manifest, "/flash/opt/kite/lib/a"); break;
        case Change::LinkBelow: stageSymlink(manifest, "/flash/bin/tool", "/flash/opt/kite/link"); break;
        case Change::TooDeep: (void)stage(deepPath + "/doc", "doc", 0644); break;
        // Real folders and a file appear at the target before the commit, so the staged folder
        // cannot simply be renamed into place.
        case Change::MadeMeanwhile:
          mkdir("/flash/opt", 0755);
          mkdir("/flash/opt/kite", 0755);
          std::ofstream("/flash/opt/kite/own") << "own";
          break;
      }
      if (!applyModes(modes)) return std::string("modes not applied");
      Console console;
      // A done commit adds nothing; otherwise "not done" and each console line lead the text.
      std::string text = commitManifest(console, manifest, false) == CommitStatus::Done ? "" : "not done\n";
      for (const std::string& line : console.messageLog) text += line + "\n";
      struct stat landed;
      if (stat("/flash/opt", &landed) != 0) return text + "no folder\n";
      // Same inode means the staged folder was renamed into place; a different one means the
      // commit built the folder file by file.
      return text + (landed.st_ino == staged.st_ino ? "moved whole\n" : "made anew\n");
    });
    TreeSnapshot after = root.snapshot();
    // Every row must leave the flash staging folder empty.
    EXPECT_TRUE(snapshotTree(root.host("/flash/.installer/staged")).empty()) << c.what;
    // The .installer folders appear only during the run, so they are taken out before comparing
    // with before.
    after.erase("/flash/.installer");
    after.erase("/flash/.installer/staged");
    EXPECT_EQ(how + describeDifferences(before, after), c.landed) << c.what;
  }
}
