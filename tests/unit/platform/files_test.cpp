#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/scratch.h"

TEST(Files, ParentDirAndMakeDirs) {
  struct Case {
    const char* path;
    const char* parent;
  } cases[] = {{"/a/b/", "/a"}, {"/a/b", "/a"}, {"/a", "/"}, {"name", "."}, {"/", "/"}};
  for (const Case& c : cases) EXPECT_EQ(parentDir(c.path), c.parent) << c.path;

  ScratchDir dir;
  makeDirs(dir / "x/y/z");
  struct stat st;
  ASSERT_EQ(stat((dir / "x/y/z").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}
