// Every fuzz target replays its seed corpus and its regression inputs (the
// inputs of faults found by fuzzing), each in a throw-away root of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "fuzz/target.h"
#include "support/fake_root.h"
#include "support/in_root.h"

namespace fs = std::filesystem;

// targets() holds whatever registered at static initialization, so this count must follow each
// target added to or removed from the linked program.
TEST(FuzzInputs, ReplayWithoutFault) {
  ASSERT_EQ(fuzz::targets().size(), 8u);
  for (const fuzz::Target& target : fuzz::targets()) {
    size_t replayed = 0;
    for (const char* kind : {"corpus", "regressions"}) {
      fs::path dir = fs::path(sourceDir()) / "tests/fuzz" / kind / target.name;
      std::error_code ec;
      // A missing corpus or regressions directory sets ec and yields no entries instead of
      // throwing; the check after both kinds still requires one input at least.
      for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        std::string input = bytes.str();
        SCOPED_TRACE(entry.path().string());
        FakeRoot root;
        // Standard output goes into a local buffer so quiet targets don't flood the test log, and
        // resetRoot acts on the directories of the root the callback runs under; "done" comes back
        // only when the body returns.
        std::string outcome = callInRoot(root, [&] {
          std::ostringstream messages;
          std::streambuf* console = std::cout.rdbuf(messages.rdbuf());
          fuzz::resetRoot();
          target.body(reinterpret_cast<const uint8_t*>(input.data()), input.size());
          std::cout.rdbuf(console);
          return std::string("done");
        });
        EXPECT_EQ(outcome, "done");
        ++replayed;
      }
    }
    EXPECT_GT(replayed, 0u) << target.name << " has no inputs";
  }
}
