#include "stage/removal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/scratch.h"

TEST(Removal, StageRemovalOfAnExistingPathReplacesAPendingWrite) {
  ScratchDir dir;
  writeFile(dir / "existing", "e");
  writeFile(dir / "tmp000001", "t");
  Manifest manifest;
  stageOp(manifest, dir / "existing", {FileOpKind::MoveStaged, dir / "tmp000001"});
  stageRemoval(manifest, dir / "existing");
  EXPECT_EQ(manifest.at(dir / "existing").kind, FileOpKind::Remove);
  EXPECT_FALSE(pathExists(dir / "tmp000001"));
}

TEST(Removal, StageRemovalOfAMissingPathDropsThePendingWriteAndItsFile) {
  ScratchDir dir;
  writeFile(dir / "tmp000002", "t");
  Manifest manifest;
  stageOp(manifest, dir / "state", {FileOpKind::MoveStaged, dir / "tmp000002"});
  stageRemoval(manifest, dir / "state");
  EXPECT_TRUE(manifest.empty());
  EXPECT_FALSE(pathExists(dir / "tmp000002"));
  stageRemoval(manifest, dir / "never");
  EXPECT_TRUE(manifest.empty());
}

TEST(Removal, RemovingADirectoryDropsTheWritesPendingBelowIt) {
  ScratchDir dir;
  writeFile(dir / "db/p/version", "1");
  writeFile(dir / "db/p/tmp000003", "marker");
  Manifest manifest;
  stageOp(manifest, dir / "db/p/disabled", {FileOpKind::MoveStaged, dir / "db/p/tmp000003"});
  stageOp(manifest, dir / "db/pq/version", {FileOpKind::Move, dir / "elsewhere"});
  stageRemoval(manifest, dir / "db/p/");
  EXPECT_EQ(manifest.size(), 2u);
  EXPECT_EQ(manifest.at(dir / "db/p/").kind, FileOpKind::Remove);
  EXPECT_EQ(manifest.count(dir / "db/pq/version"), 1u) << "a sibling with a longer name stays";
  EXPECT_FALSE(pathExists(dir / "db/p/tmp000003"));
  // Committed, the directory is gone, not brought back by a late move.
  commitManifest(manifest, false);
  EXPECT_FALSE(pathExists(dir / "db/p"));
}

TEST(Removal, ReclaimDirectory) {
  ScratchDir dir;
  writeFile(dir / "db/p/version", "1");
  writeFile(dir / "file", "f");
  Manifest manifest;
  stageRemoval(manifest, dir / "db/p");
  EXPECT_TRUE(reclaimDirectory(manifest, dir / "db/p"));
  EXPECT_TRUE(manifest.empty());
  EXPECT_TRUE(reclaimDirectory(manifest, dir / "db/q"));
  EXPECT_FALSE(reclaimDirectory(manifest, dir / "file"));
  stageSymlink(manifest, "/x", dir / "db/r");
  EXPECT_FALSE(reclaimDirectory(manifest, dir / "db/r"));
}
