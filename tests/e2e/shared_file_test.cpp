// A file that two installed packages own: the second package's file takes
// its place, and removing or replacing either owner leaves it while the
// other stays. The installer says nothing of it; vpk plan tells every clash,
// and vpk files and vpk owner answer who owns what.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/version.h"
#include "support/install_root.h"
#include "support/packages.h"
#include "support/scratch.h"

namespace {

const std::string kDb = "/flash/var/pdb/";
constexpr uint32_t kV1 = makeVersion(1, 0, 'f', 0);
constexpr uint32_t kV2 = makeVersion(2, 0, 'f', 0);

const std::string kHello = packageFile(packageRecipe("hello", kV1, {{"bin/hello", "hello's"}}));
const std::string kOther =
    packageFile(packageRecipe("other", kV1, {{"bin/hello", "other's"}, {"bin/other", "o"}}));

// hello, then other over it: both own /flash/bin/hello. A third package
// stays whatever goes: a run may not leave nothing enabled.
struct SharedRoot : InstallRoot {
  SharedRoot() {
    EXPECT_EQ(install(packageFile(packageRecipe("system", kV1, {{"bin/sh", "sh"}})), {"-q"}).status, 0);
    EXPECT_EQ(install(kHello, {"-q"}).status, 0);
    EXPECT_EQ(install(kOther, {"-q"}).status, 0);
  }
  void schedule(const std::string& name, const std::string& word) const {
    write("/ram/pdb/" + name + "/schedule", word + "\n");
  }
  RunResult plan(const std::vector<std::string>& files = {}) const {
    std::vector<std::string> args = {vpkBinary(), "plan", path()};
    args.insert(args.end(), files.begin(), files.end());
    return runProgram(args);
  }
};

}  // namespace

TEST(SharedFile, TheInstallerSaysNothingOfAClash) {
  InstallRoot alone;
  RunResult first = alone.install(kOther);
  InstallRoot root;
  ASSERT_EQ(root.install(kHello, {"-q"}).status, 0);
  RunResult over = root.install(kOther);
  EXPECT_EQ(over.status, 0);
  EXPECT_EQ(over.out, first.out) << "the same output as without the clash";
  EXPECT_EQ(root.read("/flash/bin/hello"), "other's");
  EXPECT_EQ(root.read(kDb + "hello/files"), "flash/bin/hello\n");
  EXPECT_EQ(root.read(kDb + "other/files"), "flash/bin/hello\nflash/bin/other\n");
}

TEST(SharedFile, RemovingOneOwnerLeavesTheFileToTheOther) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> schedules;  // name, action
    std::string upload;                                          // a package file, or none
    bool hello;                                                  // /flash/bin/hello is left
    const char* contents;
  };
  const Case cases[] = {
      {"hello uninstalled", {{"hello", "uninstall"}}, "", true, "other's"},
      {"other uninstalled", {{"other", "uninstall"}}, "", true, "other's"},
      {"both uninstalled in one run", {{"hello", "uninstall"}, {"other", "uninstall"}}, "", false, ""},
      {"hello replaced by a version without the file", {},
       packageFile(packageRecipe("hello", kV2, {{"bin/hello2", "2"}})), true, "other's"},
      {"hello replaced by a version with the file", {},
       packageFile(packageRecipe("hello", kV2, {{"bin/hello", "hello 2"}})), true, "hello 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedRoot root;
    for (const auto& [name, action] : c.schedules) root.schedule(name, action);
    if (!c.upload.empty()) root.write("/flash/rw/pckg/up.vpk", c.upload);
    RunResult r = root.run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(root.exists("/flash/bin/hello"), c.hello);
    if (c.hello) {
      EXPECT_EQ(root.read("/flash/bin/hello"), c.contents);
    }
  }
}

TEST(SharedFile, PlanTellsEveryClash) {
  ScratchDir dir;
  writeFile(dir / "other.vpk", kOther);
  InstallRoot root;
  ASSERT_EQ(root.install(kHello, {"-q"}).status, 0);
  RunResult before = runProgram({vpkBinary(), "plan", root.path(), dir / "other.vpk"});
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_NE(before.out.find("  other-1.0: unpacked\n  clash: bin/hello: owned by hello and other\n"),
            std::string::npos)
      << before.out;

  SharedRoot shared;
  shared.schedule("hello", "uninstall");
  RunResult after = shared.plan();
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.out.find(" 3 installed records\n  clash: bin/hello: owned by hello and other\n"),
            std::string::npos)
      << after.out;
  EXPECT_NE(after.out.find("  clash: bin/hello: owned by hello and other: kept while other stays\n"
                           "  uninstalled hello-1.0\n"),
            std::string::npos)
      << after.out;
}

TEST(SharedFile, FilesAndOwnerAnswerFromTheInstalledSet) {
  SharedRoot root;
  auto vpk = [&](std::vector<std::string> args) {
    args.insert(args.begin(), vpkBinary());
    return runProgram(args);
  };
  std::remove(root.host("/flash/bin/other").c_str());
  RunResult files = vpk({"files", root.path(), "other"});
  EXPECT_EQ(files.status, 0) << files.err;
  EXPECT_EQ(files.out,
            "other-1.0\n"
            "  100644          7 /flash/bin/hello (also owned by hello)\n"
            "       -          - /flash/bin/other (missing)\n"
            "  2 files, 7 bytes\n");
  nlohmann::json j = nlohmann::json::parse(vpk({"files", root.path(), "other", "--json"}).out);
  EXPECT_EQ(j["packages"][0]["files"][0].dump(),
            R"({"also_owned_by":["hello"],"mode":"100644","path":"/flash/bin/hello","present":true,"size":7})");
  EXPECT_EQ(j["packages"][0]["files"][1]["present"], false);

  RunResult owner = vpk({"owner", root.path(), "bin/hello"});
  EXPECT_EQ(owner.status, 0) << owner.err;
  EXPECT_EQ(owner.out, "/flash/bin/hello: hello-1.0, other-1.0\n");
  EXPECT_EQ(vpk({"owner", root.path(), "/flash/bin/hello"}).out, owner.out);
  EXPECT_EQ(nlohmann::json::parse(vpk({"owner", root.path(), "/flash/bin/sh", "--json"}).out).dump(),
            R"({"owners":[{"disabled":false,"name":"system","version":"1.0"}],"path":"/flash/bin/sh","root":")" +
                root.path() + R"("})");
  RunResult none = vpk({"owner", root.path(), "bin/none"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "/flash/bin/none: owned by no installed package\n");

  RunResult unknown = vpk({"files", root.path(), "nope"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "vpk: files: no package named nope is installed on " + root.path() + "\n");
  FakeRoot bare;
  RunResult noDatabase = vpk({"owner", bare.path(), "bin/hello"});
  EXPECT_EQ(noDatabase.status, 1);
  EXPECT_EQ(noDatabase.err, "vpk: " + bare.path() + " has no package database (/flash/var/pdb/)\n");
}
