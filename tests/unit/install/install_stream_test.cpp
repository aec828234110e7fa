// A package file is carried out as decided only while it reads as it did
// when it was decided on: a file whose header, member or member list reads
// otherwise now has changed since, and is refused with nothing kept.
#include "install/install_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

#include "model/layout.h"
#include "model/version.h"
#include "package/discovery.h"
#include "resolve/run_decision.h"
#include "support/fake_root.h"
#include "support/in_root.h"
#include "support/packages.h"
#include "ui/console.h"

namespace {

constexpr uint32_t kV71 = makeVersion(7, 1, 'f', 0);

vpk::PackageRecipe recipe(const std::string& name) {
  return packageRecipe(name, kV71, {{"bin/" + name, name}});
}

std::string kiteFile() { return packageFile(recipe("kite")); }

std::string suiteFile() {
  vpk::PackageRecipe suite = packageRecipe("suite", kV71);
  suite.bulkData = "suite";
  return bundleFile(suite, std::vector<DependencyRecord>{{"web", 0, 0, 0}}, {recipe("web"), recipe("db")});
}

struct Case {
  const char* what;
  std::string file;
  // Makes the decision about another file than the one read.
  std::function<void(PackageFile& found, FileDecision& decision)> change;
  bool changed;  // the run sees a changed file
};

// Finds the file as the run does, decides over an empty set, changes the
// decision as the case says, then installs the file's bytes as decided.
std::string installAsDecided(const FakeRoot& root, const Case& c) {
  root.write(std::string(layout::kUploadDirectory) + "file.vpk", c.file);
  return callInRoot(root, [&] {
    Console console;
    console.quiet = true;
    std::vector<std::unique_ptr<PackageFile>> files;
    discoverPackageFiles(console, layout::kUploadDirectory, files);
    if (files.size() != 1) return std::string("not found");
    PackageSet set;
    set.architecture = files[0]->architecture;
    const RunDecision run = decideRun(set, {files[0].get()}, RunRules{});
    if (run.failed || run.files.size() != 1) return std::string("not decided");
    FileDecision decision = run.files[0];
    c.change(*files[0], decision);
    Manifest manifest;
    std::istringstream in(c.file);
    StreamResult result = installPackageStream(console, set, manifest, in, RunRules{}.flags, &decision, {}, nullptr);
    std::string outcome = result.status == InstallStatus::Installed ? "installed" : "refused";
    if (result.changed) outcome += ", changed";
    discardManifest(manifest);
    return outcome;
  });
}

TEST(InstallStream, RefusesAFileThatReadsOtherwiseThanDecided) {
  const Case cases[] = {
      {"as decided", kiteFile(), [](PackageFile&, FileDecision&) {}, false},
      {"its version", kiteFile(), [](PackageFile& f, FileDecision&) { f.version = makeVersion(7, 0, 'f', 0); }, true},
      {"a dependency", kiteFile(), [](PackageFile& f, FileDecision&) { f.depends.push_back({"storm", 0, 0, 0}); },
       true},
      {"the bundle's header", suiteFile(), [](PackageFile& f, FileDecision&) { f.buildTime += 1; }, true},
      {"the member list", suiteFile(), [](PackageFile& f, FileDecision&) { f.memberList.push_back({"db", 0, 0, 0}); },
       true},
      {"a member", suiteFile(), [](PackageFile& f, FileDecision&) { f.members[1]->version += 1; }, true},
      {"one member more", suiteFile(), [](PackageFile&, FileDecision& d) { d.members.pop_back(); }, true},
  };
  for (const Case& c : cases) {
    FakeRoot root;
    EXPECT_EQ(installAsDecided(root, c), c.changed ? "refused, changed" : "installed") << c.what;
  }
}

}  // namespace
