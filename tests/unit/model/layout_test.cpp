#include "model/layout.h"

#include <gtest/gtest.h>

#include <string>

using namespace layout;

namespace {

// The payload entry name that lands at a path below flash.
std::string nameOf(const std::string& path) { return path.substr(std::string(kFlash).size()); }

}  // namespace

// Every file the installer or the updater writes of its own below flash lies
// in the state no package may write; what is left out is left out on purpose.
TEST(Layout, StatePathsHoldEveryFileOfTheInstallersAndTheUpdatersOwn) {
  for (const std::string& path :
       {std::string(kJournal), std::string(kJournalDraft), std::string(kStreamImage),
        std::string(kPostLogDraft), stagingFolder(kFlash) + "/tmp1", stagingFolder(kBootMount) + "/tmp1",
        databaseDirectory("kite") + "image", std::string(kBootImage), std::string(kPostLog),
        std::string(kChangedMarker), std::string(kUpgradedMarker), std::string(kBrandingMarker),
        std::string(kKeptIndex), std::string(kKeptIndexValidators), std::string(kFetchedIndex),
        std::string(kFetchedIndexValidators)})
    EXPECT_NE(statePathOf(nameOf(path)), nullptr) << path;
  for (const std::string& path :
       {std::string(kUpdaterConfig), kUploadDirectory + std::string("a.vpk"),
        kSecondUploadDirectory + std::string("a.vpk"), disabledRoot("kite") + "/.installer/journal"})
    EXPECT_EQ(statePathOf(nameOf(path)), nullptr) << path;
}

TEST(Layout, StatePathOfMatchesWholeComponentsOfTheNormalizedName) {
  struct Case {
    const char* name;
    const char* state;  // the path of the entry found, or nullptr
  } cases[] = {
      {"var/pdb", kDatabaseRoot},
      {"/var/pdb/", kDatabaseRoot},
      {"./var//pdb/kite/files", kDatabaseRoot},
      {".installer", kFlashInstallerFolder},
      {"boot/./.installer/x", kBootInstallerFolder},
      {"postlog/x", kPostLog},
      {"var/pdbx", nullptr},
      {"var/pd", nullptr},
      {"var", nullptr},
      {"boot", nullptr},
      {"postlog.old", nullptr},
      {"x/kite/.installer/journal", nullptr},
      {"var/../var/pdb/x", nullptr},
      {"", nullptr},
      {"/", nullptr},
      {".", nullptr},
  };
  for (const Case& c : cases) {
    const StatePath* found = statePathOf(c.name);
    EXPECT_EQ(found ? found->path : nullptr, c.state) << c.name;
  }
}
