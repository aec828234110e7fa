/*
 * Checks stageRemoval and reclaimDirectory on top of the manifest. stageRemoval turns a pending
 * write into a Remove if the path exists, and drops the entry if it does not; in both cases it
 * deletes the write's staged file. A folder given with its trailing slash also drops the writes
 * pending below it. reclaimDirectory is true for a folder staged for removal, or for one that is
 * missing, and clears its entry. It is false for a file or for a pending link.
 */
#include "stage/removal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "stage/commit.h"
#include "support/fake_root.h"
#include "support/in_root.h"
#include "support/scratch.h"
#include "ui/console.h"

TEST(Removal, StageRemovalOfAnExistingPathReplacesAPendingWrite) {
  ScratchDir dir;
  writeFile(dir / "existing", "e");
  writeFile(dir / "tmp000001", "t");
  Manifest manifest;
  stageOp(manifest, dir / "existing", {FileOpKind::MoveStaged, dir / "tmp000001"});
  // The path exists, so the Remove is kept and only the staged file goes.
  stageRemoval(manifest, dir / "existing");
  EXPECT_EQ(manifest.at(dir / "existing").kind, FileOpKind::Remove);
  EXPECT_FALSE(pathExists(dir / "tmp000001"));
}

TEST(Removal, StageRemovalOfAMissingPathDropsThePendingWriteAndItsFile) {
  ScratchDir dir;
  writeFile(dir / "tmp000002", "t");
  Manifest manifest;
  stageOp(manifest, dir / "state", {FileOpKind::MoveStaged, dir / "tmp000002"});
  // Nothing is there to remove, so the entry itself goes along with its temporary file.
  stageRemoval(manifest, dir / "state");
  EXPECT_TRUE(manifest.empty());
  EXPECT_FALSE(pathExists(dir / "tmp000002"));
  // A path with no entry and nothing on disk leaves the manifest as it was.
  stageRemoval(manifest, dir / "never");
  EXPECT_TRUE(manifest.empty());
}

TEST(Removal, RemovingADirectoryDropsTheWritesPendingBelowIt) {
  FakeRoot root;
  root.write("/flash/var/pdb/p/version", "1");
  root.write("/flash/.installer/staged/tmp000003", "marker");
  root.write("/flash/.installer/staged/tmp000004", "2");
  std::string result = callInRoot(root, [] {
    Manifest manifest;
    stageOp(manifest, "/flash/var/pdb/p/disabled",
            {FileOpKind::MoveStaged, "/flash/.installer/staged/tmp000003"});
    stageOp(manifest, "/flash/var/pdb/pq/version",
            {FileOpKind::MoveStaged, "/flash/.installer/staged/tmp000004"});
    // The trailing slash limits the drop to entries under "p/", which is why "pq/version" stays.
    stageRemoval(manifest, "/flash/var/pdb/p/");
    std::string staged;
    for (const auto& [target, op] : manifest)
      staged += target + (op.kind == FileOpKind::Remove ? " removed; " : " written; ");
    // Committed, the directory is gone, not brought back by a late move.
    Console console;
    CommitStatus status = commitManifest(console, manifest, false);
    return staged + (status == CommitStatus::Done ? "committed" : "not committed");
  });
  EXPECT_EQ(result,
            "/flash/var/pdb/p/ removed; /flash/var/pdb/pq/version written; committed")
      << "a sibling with a longer name stays";
  // The dropped write's staged file is deleted when the write is dropped.
  EXPECT_FALSE(root.exists("/flash/.installer/staged/tmp000003"));
  EXPECT_FALSE(root.exists("/flash/var/pdb/p"));
  EXPECT_EQ(root.read("/flash/var/pdb/pq/version"), "2");
}

TEST(Removal, ReclaimDirectory) {
  ScratchDir dir;
  writeFile(dir / "db/p/version", "1");
  writeFile(dir / "file", "f");
  Manifest manifest;
  stageRemoval(manifest, dir / "db/p");
  // Reclaiming takes the Remove entry for db/p out of the manifest.
  EXPECT_TRUE(reclaimDirectory(manifest, dir / "db/p"));
  EXPECT_TRUE(manifest.empty());
  EXPECT_TRUE(reclaimDirectory(manifest, dir / "db/q"));
  EXPECT_FALSE(reclaimDirectory(manifest, dir / "file"));
  // A pending link at db/r makes that path not reclaimable.
  stageSymlink(manifest, "/x", dir / "db/r");
  EXPECT_FALSE(reclaimDirectory(manifest, dir / "db/r"));
}
