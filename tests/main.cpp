// The test programs' entry: the machine's own /flash, /ram and /rw are left
// behind before any test runs (see support/own_root.h).
#include <gtest/gtest.h>

#include <iostream>

#include "support/own_root.h"

int main(int argc, char** argv) {
  if (std::string why = leaveHostPlaces(); !why.empty())
    std::cerr << "warning: this machine's /flash, /ram or /rw stay in sight of the tests (" << why
              << ")\n";
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
