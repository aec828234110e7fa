/*
 * Checks the manifest staging helpers on a real scratch directory, so they see actual files on
 * disk: staging a removal over a pending staged move, reclaiming a staged-for-removal directory,
 * and mapping recorded file names to paths below /flash. Each case starts with its own ScratchDir
 * and empty Manifest.
 */
#include "install/ownership.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "db/package.h"
#include "support/scratch.h"

TEST(Ownership, StageRemovalOfAnExistingPathReplacesAPendingWrite) {
  ScratchDir dir;
  writeFile(dir / "existing", "e");
  writeFile(dir / "tmp000001", "t");
  Manifest manifest;
  // Because the target already exists, staging its removal turns this pending move into a Remove
  // entry and deletes the staged temporary file.
  stageOp(manifest, dir / "existing", {FileOpKind::MoveStaged, dir / "tmp000001"});
  stageRemoval(manifest, dir / "existing");
  EXPECT_EQ(manifest.at(dir / "existing").kind, FileOpKind::Remove);
  EXPECT_FALSE(pathExists(dir / "tmp000001"));
}

TEST(Ownership, StageRemovalOfAMissingPathDropsThePendingWriteAndItsFile) {
  ScratchDir dir;
  writeFile(dir / "tmp000002", "t");
  Manifest manifest;
  stageOp(manifest, dir / "state", {FileOpKind::MoveStaged, dir / "tmp000002"});
  stageRemoval(manifest, dir / "state");
  EXPECT_TRUE(manifest.empty());
  EXPECT_FALSE(pathExists(dir / "tmp000002"));
  // A removal of a path that is neither present nor staged adds nothing.
  stageRemoval(manifest, dir / "never");
  EXPECT_TRUE(manifest.empty());
}

TEST(Ownership, ReclaimDirectory) {
  ScratchDir dir;
  writeFile(dir / "db/p/version", "1");
  writeFile(dir / "file", "f");
  Manifest manifest;
  stageRemoval(manifest, dir / "db/p");
  // Reclaiming consumes the Remove entry staged for that directory.
  EXPECT_TRUE(reclaimDirectory(manifest, dir / "db/p"));
  EXPECT_TRUE(manifest.empty());
  // A missing directory counts as reclaimed, but a regular file does not.
  EXPECT_TRUE(reclaimDirectory(manifest, dir / "db/q"));
  EXPECT_FALSE(reclaimDirectory(manifest, dir / "file"));
  // A path with a staged symlink pending is not reclaimed either.
  stageSymlink(manifest, "/x", dir / "db/r");
  EXPECT_FALSE(reclaimDirectory(manifest, dir / "db/r"));
}

TEST(Ownership, OwnedPathsMapOnlyBelowFlash) {
  struct Case {
    const char* recorded;
    const char* path;
  } cases[] = {
      {"/flash/bin/tool", "/flash/bin/tool"},
      {"bin/tool", "/flash/bin/tool"},
      {"/etc/passwd", ""},
      {"/flash/../etc/passwd", ""},
      {"../etc/passwd", ""},
      {"/flash/a/..", ""},
      {"/flash/", ""},
      {"/flash/..x", "/flash/..x"},
      {"", ""},
  };
  // Only names that stay under /flash after resolving dot-dot map. Relative names are taken below
  // /flash, and "..x" is an ordinary name rather than a parent step.
  for (const Case& c : cases) EXPECT_EQ(ownedFilePath(c.recorded), c.path) << c.recorded;
}

TEST(Ownership, DatabaseDirectory) {
  Package package("routing");
  EXPECT_EQ(databaseDirectory(package), "/flash/var/pdb/routing/");
}
