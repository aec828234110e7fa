#include <gtest/gtest.h>

#include "support/fake_root.h"

TEST(Cli, UnknownArgumentPrintsUsage) {
  RunResult r = runProgram({installerBinary(), "--bogus"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "usage: installer [-q] [-r <root>] [-]\n");
}
