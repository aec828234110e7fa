/*
 * Compares a test's output with a stored file under tests/golden in the source tree. When
 * INSTALLER_ACCEPT_GOLDEN is exactly "1", it writes the output there instead and passes.
 */
#include "support/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/fake_root.h"

void expectGolden(const std::string& name, const std::string& actual) {
  std::filesystem::path path = std::filesystem::path(sourceDir()) / "tests" / "golden" / name;
  const char* accept = std::getenv("INSTALLER_ACCEPT_GOLDEN");
  // Any other value, an empty one included, compares instead.
  if (accept != nullptr && std::string(accept) == "1") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // ASSERT returns from this function on failure, so the comparison never runs without a file.
  ASSERT_TRUE(in.is_open()) << "no golden file " << path
                            << " (run with INSTALLER_ACCEPT_GOLDEN=1 to create it)";
  std::ostringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "golden file " << path;
}
