/*
 * Checks that ownedFilePath maps a recorded owned-file path to an absolute path below /flash only
 * when it names a file strictly inside that tree, and to an empty string otherwise, and that
 * databaseDirectory puts a package's entry under /flash/var/pdb/<name>/.
 */
#include "db/ownership.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "model/package.h"
#include "support/scratch.h"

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
      // Paths that name /flash itself or a directory shared with others.
      {"/flash/.", ""},
      {".", ""},
      {"/flash//", ""},
      {"/flash/./", ""},
      {"/flash/bin/.", ""},
      {"/flash/bin/", ""},
      {"/flash/bin//tool", ""},
  };
  // An empty expected path means the recorded path is rejected; streaming the recorded path shows
  // which case failed.
  for (const Case& c : cases) EXPECT_EQ(ownedFilePath(c.recorded), c.path) << c.recorded;
}

TEST(Ownership, DatabaseDirectory) {
  Package package("routing");
  EXPECT_EQ(databaseDirectory(package), "/flash/var/pdb/routing/");
}
