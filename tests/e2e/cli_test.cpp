/*
 * Drives the installer binary's command line end to end. Bad arguments print the usage line on
 * stdout and exit 0, the qemu board silences every run, and a root that cannot be entered ends the
 * run with status 255. SavedManifest tests run the binary through runInside, and they are skipped
 * when a probe does not get the usage line back. They write a MANIFEST under /ram and check the
 * following. --commit applies moves only from the staging folders, then clears the manifest and
 * both staging folders. --cancel drops them and leaves every other file alone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/fake_root.h"

namespace {

// Compared byte for byte, the newline included, against the whole stdout.
const char kUsage[] = "usage: installer [-q] [-r <root>] [-]\n";

}  // namespace

TEST(Cli, UnknownArgumentsAndMissingValuesPrintUsage) {
  // The cases are an unknown flag, -r without its value, an unknown flag after a valid one, a flag
  // that differs only in case, and a trailing -r after valid flags.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"-r"}, {"-q", "-x"}, {"--SHOW"}, {"-q", "--safe", "-r"}};
  for (const auto& args : cases) {
    std::vector<std::string> argv = {installerBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = runProgram(argv);
    // Streaming the last argument makes a failure name the case it came from.
    EXPECT_EQ(r.status, 0) << args.back();
    EXPECT_EQ(r.out, kUsage) << args.back();
    EXPECT_EQ(r.err, "");
  }
}

TEST(Cli, BoardQemuDoesNothingAtAll) {
  FakeRoot root;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, {"--show"}, {}, {"--cancel"}}) {
    // With board set to qemu_p9, every argument set gives empty output and status 0, even an
    // unknown flag. The run after the loop shows that another board still prints the usage line.
    RunResult r = root.run(args, {{"board", "qemu_p9"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
  }
  RunResult other = runProgram({installerBinary(), "--bogus"}, {{"board", "rb4011"}});
  EXPECT_EQ(other.out, kUsage);
}

TEST(Cli, ReinstallAnnouncesItselfEvenWhenQuiet) {
  // The resume line comes first despite -q, and then the usage line that --bogus causes.
  RunResult r = runProgram({installerBinary(), "-q", "--reinstall", "--bogus"});
  EXPECT_EQ(r.out, std::string("\nResuming upgrade...\n") + kUsage);
}

TEST(Cli, ParsingStopsAtCleanupAndStdin) {
  // Later arguments are not looked at: an unknown one after "--cleanup" or
  // "-" gives no usage line.
  FakeRoot root;
  for (const char* mode : {"--cleanup", "-"}) {
    // Only the absence of the usage line is checked, not the status or the rest of the output.
    RunResult r = root.run({mode, "--bogus"});
    EXPECT_EQ(r.out.find("usage:"), std::string::npos) << mode;
  }
}

TEST(Cli, MissingRootEndsTheRun) {
  RunResult r = runProgram({installerBinary(), "-r", "/nonexistent/root", "--show"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "chroot: No such file or directory\n");
}

class SavedManifest : public testing::Test {
 protected:
  void SetUp() override {
    // The probe must get exactly the usage line back. Any other result means the namespace could
    // not be set up, and the test is skipped with the probe's stderr as the reason.
    RunResult probe = root_.runInside({"--bogus"});
    if (probe.out != kUsage) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
  }
  FakeRoot root_;
};

TEST_F(SavedManifest, CommitAppliesTheSavedOperations) {
  root_.write("/ram/.installer/staged/tmpAAAAAA", "new contents");
  root_.write("/flash/old", "old");
  root_.write("/flash/.installer/staged/tmpIMAGE1", "package");
  root_.write("/ram/MANIFEST",
              "U /flash/old\n"
              "M /flash/var/pdb/a/image /flash/.installer/staged/tmpIMAGE1\n"
              "M /flash/bin/tool /ram/.installer/staged/tmpAAAAAA\n"
              "L /flash/link /flash/bin/tool\n");
  RunResult r = root_.runInside({"--commit"});
  EXPECT_EQ(r.status, 0);
  // The expected line ends with a backspace and a space before the newline, with nothing between
  // them when the commit succeeds.
  EXPECT_EQ(r.out, "finishing install... \b \n");
  EXPECT_FALSE(root_.exists("/flash/old"));
  EXPECT_EQ(root_.read("/flash/var/pdb/a/image"), "package");
  EXPECT_EQ(root_.read("/flash/bin/tool"), "new contents");
  EXPECT_EQ(root_.snapshot().at("/flash/link"), "link /flash/bin/tool");
  // Once committed, the operations are done: nothing is left to commit twice.
  EXPECT_FALSE(root_.exists("/ram/MANIFEST"));
  EXPECT_FALSE(root_.exists("/ram/.installer"));
  EXPECT_FALSE(root_.exists("/flash/.installer"));
  TreeSnapshot after = root_.snapshot();
  // With no manifest left, a second commit prints the same line and changes nothing.
  RunResult again = root_.runInside({"--commit"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "finishing install... \b \n");
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(describeDifferences(after, root_.snapshot()), "");
}

// The installer stages every file it moves: a saved manifest that moves
// anything else (an upload, a user's file) was not written by it, and none of
// it is applied.
TEST_F(SavedManifest, CommitMovesOnlyStagedFiles) {
  root_.write("/ram/.installer/staged/tmpAAAAAA", "new contents");
  root_.write("/flash/bootimage", "signed image");
  root_.write("/flash/rw/pckg/a.vpk", "unsigned upload");
  root_.write("/flash/.installer/staged/deeper/tmpBBBBBB", "not where staged files are");
  // A staged folder's files are staged files, but not behind a link or a "..".
  root_.symlink("/flash/rw/pckg", "/flash/.installer/staged/tmpLnKCCC");
  for (const char* foreign :
       {"M /flash/bootimage /flash/rw/pckg/a.vpk\n",
        "M /flash/bootimage /flash/.installer/staged/deeper/tmpBBBBBB\n",
        "M /flash/bootimage /flash/.installer/staged/tmpLnKCCC/a.vpk\n",
        "M /flash/bootimage /flash/.installer/staged/tmpDDDDDD/../../../rw/pckg/a.vpk\n"}) {
    SCOPED_TRACE(foreign);
    root_.write("/ram/MANIFEST", std::string("M /flash/bin/tool /ram/.installer/staged/tmpAAAAAA\n") + foreign);
    TreeSnapshot before = root_.snapshot();
    RunResult r = root_.runInside({"--commit"});
    EXPECT_EQ(r.status, 255);
    // Each foreign line starts with "M /flash/bootimage ", 19 characters, and ends with a newline.
    // Dropping both leaves only the source path that the error names.
    const std::string source = std::string(foreign).substr(19, std::strlen(foreign) - 20);
    // The tool move on the first manifest line is not applied either. One bad line stops the whole
    // manifest, and the tree is compared unchanged below.
    EXPECT_EQ(r.out, "finishing install... ERROR: could not commit the file operations: /flash/bootimage from " +
                         source + ": Operation not permitted\n\b \n");
    EXPECT_EQ(describeDifferences(before, root_.snapshot()), "");
  }
}

TEST_F(SavedManifest, CommitWithoutAManifest) {
  RunResult r = root_.runInside({"--commit"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "finishing install... \b \n");
}

TEST_F(SavedManifest, ARootGivenBeforeCommitIsHonoured) {
  root_.write("/ram/.installer/staged/tmpBBBBBB", "x");
  root_.write("/ram/MANIFEST", "M /flash/here /ram/.installer/staged/tmpBBBBBB\n");
  // -r given before --commit is read, so the chroot fails with 255 and nothing is moved.
  RunResult r = root_.runInside({"-r", "/nonexistent", "--commit", "--bogus"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "chroot: No such file or directory\n");
  EXPECT_FALSE(root_.exists("/flash/here"));
  // Given after it, it is not read.
  r = root_.runInside({"--commit", "-r", "/nonexistent"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(root_.read("/flash/here"), "x");
}

TEST_F(SavedManifest, CancelDropsTheOperationsAndTheirStagedFiles) {
  root_.write("/ram/.installer/staged/tmpCCCCCC", "staged");
  root_.write("/flash/.installer/staged/tmpDDDDDD", "staged on flash");
  root_.write("/flash/tmpEEEEEE", "a user's file with a staged-looking name");
  root_.write("/flash/rw/pckg/a.vpk", "package");
  root_.write("/flash/old", "old");
  root_.write("/ram/MANIFEST",
              "U /flash/old\n"
              "M /flash/a /ram/.installer/staged/tmpCCCCCC\n"
              "M /flash/b /flash/.installer/staged/tmpDDDDDD\n"
              "M /flash/c /flash/tmpEEEEEE\n"
              "M /flash/var/pdb/a/image /flash/rw/pckg/a.vpk\n");
  // --cancel prints nothing. It removes the manifest and both staging folders, applies neither the
  // U nor any M line, and leaves sources outside staging in place.
  RunResult r = root_.runInside({"--cancel"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(root_.exists("/ram/MANIFEST"));
  EXPECT_FALSE(root_.exists("/ram/.installer"));
  EXPECT_FALSE(root_.exists("/flash/.installer"));
  EXPECT_EQ(root_.read("/flash/tmpEEEEEE"), "a user's file with a staged-looking name");
  EXPECT_EQ(root_.read("/flash/rw/pckg/a.vpk"), "package");  // an input, not a staged file
  EXPECT_EQ(root_.read("/flash/old"), "old");
  EXPECT_FALSE(root_.exists("/flash/a"));
}
