/*
 * Checks the manifest, a map from a target path to one pending file operation. stageOp replaces
 * any entry for the same target and deletes the temporary file of a MoveStaged it displaces. The
 * source of a plain Move made by stageMove is left alone, and discardManifest follows the same
 * rule. writeManifest and readManifest give a line form, "letter target [source]", sorted by
 * target. That form loses the staged mark, refuses paths it cannot carry, and is read only up to
 * the first malformed line.
 */
#include "stage/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/scratch.h"

namespace {

// Writes a real file, so its deletion can be seen.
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
    // Remove is given an empty source, and the other replacing kinds a dummy one.
    stageOp(manifest, "/flash/x", {replacement, replacement == FileOpKind::Remove ? "" : "/src"});
    EXPECT_FALSE(pathExists(temp));
    ASSERT_EQ(manifest.size(), 1u);
    EXPECT_EQ(manifest.at("/flash/x").kind, replacement);
  }
  // A plain Move's source is an input of the run and is never deleted.
  Manifest manifest;
  std::string input = stagedTemp(dir, "package.vpk", "pkg");
  // stageMove takes the source first and then the target.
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
  // dir/"a" was never made: discarding drops the operations without applying any of them.
  discardManifest(manifest);
  EXPECT_TRUE(manifest.empty());
  EXPECT_FALSE(pathExists(temp));
  EXPECT_TRUE(pathExists(input));
  EXPECT_FALSE(pathExists(dir / "a"));
}

TEST(Manifest, WriteAndReadBack) {
  ScratchDir dir;
  Manifest manifest;
  stageOp(manifest, "/flash/b", {FileOpKind::MoveStaged, "/ram/tmpAAAAAA"});
  stageOp(manifest, "/flash/a", {FileOpKind::Remove, {}});
  stageSymlink(manifest, "/flash/bootimage", "/flash/c");
  stageMove(manifest, "/flash/rw/pckg/x y.vpk", "/flash/d");
  // Lines come out sorted by target, not in the order they were staged. The source follows the
  // target after one blank and may itself hold blanks. stageSymlink's first path is what the link
  // points to, and its second is where the link goes.
  ASSERT_TRUE(writeManifest(manifest, dir / "MANIFEST"));
  EXPECT_EQ(readFile(dir / "MANIFEST"),
            "U /flash/a\n"
            "M /flash/b /ram/tmpAAAAAA\n"
            "L /flash/c /flash/bootimage\n"
            "M /flash/d /flash/rw/pckg/x y.vpk\n");

  Manifest back;
  readManifest(back, dir / "MANIFEST");
  ASSERT_EQ(back.size(), 4u);
  // A manifest read back marks nothing as staged, so replacing its moves deletes no temporary
  // file.
  EXPECT_EQ(back.at("/flash/b").kind, FileOpKind::Move);  // the file does not tell staged moves
  EXPECT_EQ(back.at("/flash/b").source, "/ram/tmpAAAAAA");
  EXPECT_EQ(back.at("/flash/d").source, "/flash/rw/pckg/x y.vpk");
  EXPECT_EQ(back.at("/flash/c").kind, FileOpKind::Symlink);
  EXPECT_EQ(back.at("/flash/a").kind, FileOpKind::Remove);
}

TEST(Manifest, PathsTheTextFormCannotCarryAreNotSaved) {
  ScratchDir dir;
  // A blank would split the target from a source, a newline would read back as a second line ("U
  // /flash/etc"), and a control byte is refused as well. No file is left behind after a refusal.
  for (const char* target : {"/flash/a b", "/flash/a\nU /flash/etc", "/flash/\x01"}) {
    Manifest manifest;
    stageOp(manifest, target, {FileOpKind::Remove, {}});
    EXPECT_FALSE(writeManifest(manifest, dir / "MANIFEST")) << target;
    EXPECT_FALSE(pathExists(dir / "MANIFEST"));
  }
  Manifest manifest;
  // A newline in a source is refused too, though a source may hold blanks.
  stageMove(manifest, "/ram/a\nb", "/flash/x");
  EXPECT_FALSE(writeManifest(manifest, dir / "MANIFEST"));
}

// Reading keeps every line before the first malformed one. Unknown letters are skipped, extra
// fields on a U line are ignored, and the source of an M or L line runs to the end of the line.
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
  // A missing file leaves the manifest empty and reports nothing.
  readManifest(missing, dir / "nothing-here");
  EXPECT_TRUE(missing.empty());
}
