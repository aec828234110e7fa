// What a user or a package can put where the installer expects a file of
// its own (a marker, a schedule file, a package file, the flash device): a
// FIFO never blocks the run, a link is never followed, and each counts as
// absent, or is refused, as the file would be if it were missing or broken.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "model/version.h"
#include "support/fake_root.h"
#include "support/install_root.h"
#include "support/packages.h"

namespace {

const std::string kUpload = "/flash/rw/pckg/";
constexpr uint32_t kV70 = makeVersion(7, 0, 'f', 0);
constexpr uint32_t kV71 = makeVersion(7, 1, 'f', 0);
// A run that blocks is stopped after this long; one that does not takes
// well under a second.
constexpr char kDeadline[] = "30";

void fifo(const FakeRoot& root, const std::string& path) {
  root.makeDir(path.substr(0, path.rfind('/')));
  ASSERT_EQ(mkfifo(root.host(path).c_str(), 0666), 0) << path;
}

// installer -r ROOT args..., stopped if it does not end in time (status 124).
RunResult runInTime(const FakeRoot& root, const std::vector<std::string>& args, const EnvChanges& env) {
  std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "KILL", kDeadline, installerBinary(),
                                   "-r", root.path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, env);
}

}  // namespace

TEST(SpecialFiles, NeitherBlockNorAreFollowed) {
  // Installed: kite 7.1 (with a file) and, to keep the set from emptying,
  // system 7.1. Every case is an upgrade run.
  struct Case {
    const char* what;
    std::function<void(const InstallRoot&)> setup;
    EnvChanges env;
    int status;
    std::string messages;
    const char* file;  // a file below /flash the run must have made, or not
    bool made;
  };
  const vpk::PackageRecipe older = packageRecipe("kite", kV70, {{"bin/kite", "kite 7.0"}});
  vpk::PackageRecipe classTwo = packageRecipe("board", kV71, {{"bin/any", "any"}, {"bin/two", "two"}});
  (*classTwo.payload)[1].hardwareClass = 2;
  const Case cases[] = {
      {"a FIFO as the downgrade marker is no marker",
       [&](const InstallRoot& root) {
         fifo(root, "/ram/DOWNGRADE");
         root.write(kUpload + "kite.vpk", packageFile(older));
       },
       {}, 1, "WARNING: omitting package kite-7.0: newer package kite-7.1 is already installed\n",
       "/flash/bin/kite", true},
      {"a link as the downgrade marker is no marker",
       [&](const InstallRoot& root) {
         root.write("/flash/limit", "0\n");
         root.symlink("/flash/limit", "/ram/DOWNGRADE");
         root.write(kUpload + "kite.vpk", packageFile(older));
       },
       {}, 1, "WARNING: omitting package kite-7.0: newer package kite-7.1 is already installed\n",
       "/flash/bin/kite", true},
      {"a link as a schedule file asks for nothing",
       [](const InstallRoot& root) {
         root.write("/flash/order", "uninstall\n");
         root.symlink("/flash/order", "/ram/pdb/kite/schedule");
       },
       {}, 0, "", "/flash/bin/kite", true},
      {"a FIFO as a package file is a broken package",
       [](const InstallRoot& root) { fifo(root, kUpload + "stuck.vpk"); }, {}, 0,
       "ERROR: broken package stuck.vpk\n", nullptr, false},
      {"a FIFO as the flash device is no device: the smaller class",
       [&](const InstallRoot& root) {
         fifo(root, "/dev/flash");
         root.write(kUpload + "board.vpk", packageFile(classTwo));
       },
       {{"INSTALLER_PLATFORM_PVR", "80211000"}, {"INSTALLER_PLATFORM_FLASH", ""}}, 0,
       "installed board-7.1\n", "/flash/bin/two", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallRoot root;
    ASSERT_EQ(root.install(packageFile(packageRecipe("system", kV71)), {"-q"}).status, 0);
    ASSERT_EQ(root.install(packageFile(packageRecipe("kite", kV71, {{"bin/kite", "kite"}})), {"-q"}).status, 0);
    std::remove(root.host("/flash/postlog").c_str());
    c.setup(root);
    RunResult r = runInTime(root, {}, c.env);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(root.messages(), c.messages);
    if (c.file != nullptr) {
      EXPECT_EQ(root.exists(c.file), c.made) << c.file;
    }
  }
}
