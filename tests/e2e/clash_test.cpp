// Clashes of the file operations with the file system, found before the
// commit is decided: a run that brings a file where another needs a folder
// fails with one line that names both paths and their packages, changes
// nothing, and leaves the device usable. vpk plan says the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model/layout.h"
#include "model/version.h"
#include "support/install_root.h"
#include "support/packages.h"

namespace {

const std::string kUpload = "/flash/rw/pckg/";
constexpr uint32_t kV1 = makeVersion(1, 0, 'f', 0);

std::string package(const std::string& name, const FileList& files) {
  return packageFile(packageRecipe(name, kV1, files));
}

RunResult plan(const InstallRoot& root) { return runProgram({vpkBinary(), "plan", root.path()}); }

}  // namespace

TEST(Clash, AFileWhereAFolderIsNeededFailsTheRunWithBothPathsAndChangesNothing) {
  struct Case {
    const char* what;
    FileList installed;               // alpha, installed first (none when empty)
    std::vector<std::string> upload;  // package files of the run
    const char* line;
  };
  const std::string alpha = package("alpha", {{"opt/a", "a file"}});
  const std::string beta = package("beta", {{"opt/a/b", "needs opt/a a folder"}});
  const Case cases[] = {
      {"a package that stays has the file", {{"opt/a", "a file"}}, {beta},
       "/flash/opt/a/b of beta needs a folder where /flash/opt/a of alpha is a file"},
      {"a package that stays has the folder", {{"opt/a/b", "in a folder"}},
       {package("beta", {{"opt/a", "a file"}})},
       "/flash/opt/a/b of alpha needs a folder where /flash/opt/a of beta is a file"},
      {"two packages of one run", {}, {alpha, beta},
       "/flash/opt/a/b of beta needs a folder where /flash/opt/a of alpha is a file"},
      {"one package", {},
       {package("beta", {{"opt/a", "a file"}, {"opt/a-x", "between"}, {"opt/a/b", "below"}})},
       "/flash/opt/a/b of beta needs a folder where /flash/opt/a of beta is a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallRoot root;
    ASSERT_EQ(root.install(package("system", {{"bin/sh", "sh"}}), {"-q"}).status, 0);
    if (!c.installed.empty()) {
      ASSERT_EQ(root.install(package("alpha", c.installed), {"-q"}).status, 0);
    }
    for (size_t i = 0; i < c.upload.size(); ++i)
      root.write(kUpload + std::to_string(i) + ".vpk", c.upload[i]);
    const TreeSnapshot before = root.tree();
    const std::string expected = "ERROR: could not commit the file operations: " + std::string(c.line);

    RunResult planned = plan(root);
    EXPECT_EQ(planned.status, 1) << planned.out;
    EXPECT_NE(planned.out.find("commit: " + std::string(c.line) + "\n"), std::string::npos) << planned.out;
    EXPECT_NE(planned.out.find("the run would fail at its commit and change nothing (exit 1): " +
                               std::string(c.line) + "\n"),
              std::string::npos)
        << planned.out;

    RunResult r = root.run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(expected + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR:"), r.out.rfind("ERROR:")) << "one line: " << r.out;
    EXPECT_EQ(describeDifferences(before, root.tree()), "");
    EXPECT_FALSE(root.exists(layout::kJournal));

    // The device goes on: the listing, and the package that stays can go.
    EXPECT_EQ(root.run({"--show"}).status, 0);
    if (!c.installed.empty()) {
      for (size_t i = 0; i < c.upload.size(); ++i) std::remove(root.host(kUpload + std::to_string(i) + ".vpk").c_str());
      root.write("/ram/pdb/alpha/schedule", "uninstall\n");
      RunResult gone = root.run({"-q"});
      EXPECT_EQ(gone.status, 0) << gone.out;
      EXPECT_FALSE(root.exists("/flash/var/pdb/alpha"));
    }
  }
}

TEST(Clash, AFileOnTheWayThatTheRunRemovesFirstIsNoClash) {
  InstallRoot root;
  ASSERT_EQ(root.install(package("system", {{"bin/sh", "sh"}}), {"-q"}).status, 0);
  ASSERT_EQ(root.install(package("alpha", {{"opt/a", "a file"}}), {"-q"}).status, 0);
  // alpha 2 brings a folder where alpha 1 had its file.
  root.write(kUpload + "alpha.vpk",
             packageFile(packageRecipe("alpha", makeVersion(2, 0, 'f', 0), {{"opt/a/b", "below"}})));
  RunResult r = root.run({"-q"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(root.read("/flash/opt/a/b"), "below");
}
