#include "stage/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/scratch.h"

namespace {

std::string stagedTemp(const ScratchDir& dir, const std::string& name, const std::string& text) {
  std::string path = dir / name;
  writeFile(path, text);
  return path;
}

}  // namespace

TEST(Manifest, ReplacingAStagedMoveDeletesItsTemporaryFile) {
  ScratchDir dir;
  for (FileOpKind replacement : {FileOpKind::Move, FileOpKind::Remove, FileOpKind::Symlink}) {
    Manifest manifest;
    std::string temp = stagedTemp(dir, "tmp000001", "new");
    stageOp(manifest, "/flash/x", {FileOpKind::MoveStaged, temp});
    stageOp(manifest, "/flash/x", {replacement, replacement == FileOpKind::Remove ? "" : "/src"});
    EXPECT_FALSE(pathExists(temp));
    ASSERT_EQ(manifest.size(), 1u);
    EXPECT_EQ(manifest.at("/flash/x").kind, replacement);
  }
  // A plain Move's source is an input of the run and is never deleted.
  Manifest manifest;
  std::string input = stagedTemp(dir, "package.vpk", "pkg");
  stageMove(manifest, input, "/flash/y");
  stageOp(manifest, "/flash/y", {FileOpKind::Remove, {}});
  EXPECT_TRUE(pathExists(input));
}

TEST(Manifest, DiscardDeletesOnlyStagedSources) {
  ScratchDir dir;
  Manifest manifest;
  std::string temp = stagedTemp(dir, "tmp000002", "t");
  std::string input = stagedTemp(dir, "input", "i");
  stageOp(manifest, dir / "a", {FileOpKind::MoveStaged, temp});
  stageMove(manifest, input, dir / "b");
  discardManifest(manifest);
  EXPECT_TRUE(manifest.empty());
  EXPECT_FALSE(pathExists(temp));
  EXPECT_TRUE(pathExists(input));
  EXPECT_FALSE(pathExists(dir / "a"));
}

TEST(Manifest, CommitRemovesAndLinksBeforeMoving) {
  ScratchDir dir;
  writeFile(dir / "a/x", "old");
  writeFile(dir / "a/b", "replaced");
  writeFile(dir / "gone/f", "f");
  writeFile(dir / "gone/.hidden", "h");
  writeFile(dir / "empty/f", "f");
  std::string temp = stagedTemp(dir, "tmp000003", "moved");
  Manifest manifest;
  stageOp(manifest, dir / "a/b", {FileOpKind::MoveStaged, temp});
  stageOp(manifest, dir / "a/x", {FileOpKind::Remove, {}});
  stageOp(manifest, dir / "gone", {FileOpKind::Remove, {}});
  stageOp(manifest, dir / "empty", {FileOpKind::Remove, {}});
  stageSymlink(manifest, "/flash/bootimage", dir / "new/deep/image");
  // The move source of a later target is the removal of an earlier one: the
  // removal must come first whatever the order of the targets.
  std::string early = stagedTemp(dir, "z-source", "late");
  stageMove(manifest, early, dir / "0-first");
  stageOp(manifest, dir / "z-source", {FileOpKind::Remove, {}});
  commitManifest(manifest, false);

  EXPECT_FALSE(pathExists(dir / "a/x"));
  EXPECT_EQ(readFile(dir / "a/b"), "moved");
  EXPECT_FALSE(pathExists(temp));
  EXPECT_FALSE(pathExists(dir / "gone/f"));
  EXPECT_TRUE(pathExists(dir / "gone/.hidden"));
  EXPECT_FALSE(pathExists(dir / "empty"));
  char link[64] = {};
  ASSERT_GT(readlink((dir / "new/deep/image").c_str(), link, sizeof link - 1), 0);
  EXPECT_STREQ(link, "/flash/bootimage");
  EXPECT_FALSE(pathExists(dir / "0-first"));  // its source was removed in the first pass
  EXPECT_EQ(manifest.size(), 7u);             // nothing is erased while committing
}

TEST(Manifest, CommitCountsTheOperationsThatFailed) {
  ScratchDir dir;
  std::string temp = stagedTemp(dir, "tmp000005", "done");
  writeFile(dir / "kept/.hidden", "a directory that cannot be emptied");
  writeFile(dir / "plain", "a file where a directory is needed");
  Manifest manifest;
  stageOp(manifest, dir / "done", {FileOpKind::MoveStaged, temp});
  stageOp(manifest, dir / "absent", {FileOpKind::Remove, {}});  // gone already: done
  stageMove(manifest, dir / "no-source", dir / "never");
  stageOp(manifest, dir / "kept", {FileOpKind::Remove, {}});
  stageSymlink(manifest, "/flash/bootimage", dir / "plain/link");
  testing::internal::CaptureStderr();
  size_t failed = commitManifest(manifest, false);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed, 3u);
  EXPECT_EQ(readFile(dir / "done"), "done");
  EXPECT_EQ(commitManifest(Manifest{}, false), 0u);
}

TEST(Manifest, MoveCreatesMissingDirectories) {
  ScratchDir dir;
  std::string temp = stagedTemp(dir, "tmp000004", "img");
  Manifest manifest;
  stageOp(manifest, dir / "flash/var/pdb/p/image", {FileOpKind::MoveStaged, temp});
  commitManifest(manifest, false);
  EXPECT_EQ(readFile(dir / "flash/var/pdb/p/image"), "img");
}

TEST(Manifest, WriteAndReadBack) {
  ScratchDir dir;
  Manifest manifest;
  stageOp(manifest, "/flash/b", {FileOpKind::MoveStaged, "/ram/tmpAAAAAA"});
  stageOp(manifest, "/flash/a", {FileOpKind::Remove, {}});
  stageSymlink(manifest, "/flash/bootimage", "/flash/c");
  stageMove(manifest, "/flash/rw/pckg/x y.vpk", "/flash/d");
  ASSERT_TRUE(writeManifest(manifest, dir / "MANIFEST"));
  EXPECT_EQ(readFile(dir / "MANIFEST"),
            "U /flash/a\n"
            "M /flash/b /ram/tmpAAAAAA\n"
            "L /flash/c /flash/bootimage\n"
            "M /flash/d /flash/rw/pckg/x y.vpk\n");

  Manifest back;
  readManifest(back, dir / "MANIFEST");
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back.at("/flash/b").kind, FileOpKind::Move);  // the file does not tell staged moves
  EXPECT_EQ(back.at("/flash/b").source, "/ram/tmpAAAAAA");
  EXPECT_EQ(back.at("/flash/d").source, "/flash/rw/pckg/x y.vpk");
  EXPECT_EQ(back.at("/flash/c").kind, FileOpKind::Symlink);
  EXPECT_EQ(back.at("/flash/a").kind, FileOpKind::Remove);
}

TEST(Manifest, PathsTheTextFormCannotCarryAreNotSaved) {
  ScratchDir dir;
  for (const char* target : {"/flash/a b", "/flash/a\nU /flash/etc", "/flash/\x01"}) {
    Manifest manifest;
    stageOp(manifest, target, {FileOpKind::Remove, {}});
    EXPECT_FALSE(writeManifest(manifest, dir / "MANIFEST")) << target;
    EXPECT_FALSE(pathExists(dir / "MANIFEST"));
  }
  Manifest manifest;
  stageMove(manifest, "/ram/a\nb", "/flash/x");
  EXPECT_FALSE(writeManifest(manifest, dir / "MANIFEST"));
}

TEST(Manifest, ReadingStopsAtMalformedLinesAndSkipsUnknownOnes) {
  struct Case {
    const char* text;
    std::vector<std::string> targets;
  } cases[] = {
      {"U /a\nM /b\nU /c\n", {"/a"}},               // M with one path ends the reading
      {"L /a\nU /b\n", {}},                         // L needs a source
      {"X /a /b\nU /c\n", {"/c"}},                  // unknown letter: skipped
      {"U /a /b\n", {"/a"}},                        // extra field ignored
      {"U /a\n\nU /b\n", {"/a"}},                   // an empty line ends it
      {"U\nU /b\n", {}},                            // one field: stop
      {"U /a\nU /b", {"/a", "/b"}},                 // last line without a line feed
      {"M /a /src with blanks\n", {"/a"}},          // the source is the rest of the line
      {"", {}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    writeFile(dir / "MANIFEST", c.text);
    Manifest manifest;
    readManifest(manifest, dir / "MANIFEST");
    std::vector<std::string> targets;
    for (const auto& entry : manifest) targets.push_back(entry.first);
    EXPECT_EQ(targets, c.targets) << c.text;
  }
  Manifest missing;
  readManifest(missing, dir / "nothing-here");
  EXPECT_TRUE(missing.empty());
}

TEST(Manifest, CrossDeviceMoveCopiesAndKeepsTheSource) {
  ScratchDir dir;
  TmpfsMount other(dir / "flash", "1m");
  if (!other.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  std::string data(40000, 'x');  // more than two copy blocks
  data += "end";
  std::string source = stagedTemp(dir, "tmp000005", data);
  chmod(source.c_str(), 0751);
  writeFile(dir / "flash/bin/tool", "old contents");
  Manifest manifest;
  stageOp(manifest, dir / "flash/bin/tool", {FileOpKind::MoveStaged, source});
  commitManifest(manifest, false);
  EXPECT_EQ(readFile(dir / "flash/bin/tool"), data);
  EXPECT_TRUE(pathExists(source));
  struct stat st;
  ASSERT_EQ(stat((dir / "flash/bin/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // No temporary copy is left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "flash/bin"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(Manifest, CopyWithoutRoomForASecondCopyOverwritesInPlace) {
  ScratchDir dir;
  TmpfsMount small(dir / "flash", "1m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  std::string big(600 * 1024, 'n');
  writeFile(dir / "flash/file", std::string(600 * 1024, 'o'));
  std::string source = stagedTemp(dir, "big", big);
  EXPECT_TRUE(copyFile(source, dir / "flash/file", false));
  EXPECT_EQ(readFile(dir / "flash/file"), big);
}

TEST(Manifest, CopyThatCannotFitLeavesNoHalfFileUnderTheTargetName) {
  ScratchDir dir;
  TmpfsMount small(dir / "flash", "1m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  std::string source = stagedTemp(dir, "huge", std::string(2 * 1024 * 1024, 'h'));
  EXPECT_FALSE(copyFile(source, dir / "flash/new", false));
  EXPECT_FALSE(pathExists(dir / "flash/new"));
  // An existing file overwritten in place and then cut short is removed, not
  // left half written.
  writeFile(dir / "flash/old", std::string(100 * 1024, 'o'));
  EXPECT_FALSE(copyFile(source, dir / "flash/old", false));
  EXPECT_FALSE(pathExists(dir / "flash/old"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "flash"),
                          std::filesystem::directory_iterator()),
            0);
}

TEST(Manifest, CopyOfAMissingSourceLeavesTheTargetIntact) {
  ScratchDir dir;
  writeFile(dir / "target", "keep");
  EXPECT_FALSE(copyFile(dir / "missing", dir / "target", false));
  EXPECT_EQ(readFile(dir / "target"), "keep");
}
