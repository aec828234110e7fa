// The upgrade run against its own decisions: for each set of installed
// packages and uploaded package files, decideRun is asked in the root over
// the records the run starts from (the installed set with the pending
// scheduled actions carried out, the files as discovery finds them), then
// the real installer runs there. What it ends with, how it exits and what it
// says must be what was decided.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "db/repository.h"
#include "model/layout.h"
#include "model/version.h"
#include "package/discovery.h"
#include "platform/file_stream.h"
#include "resolve/install_flags.h"
#include "resolve/ordering.h"
#include "resolve/run_decision.h"
#include "support/in_root.h"
#include "support/install_root.h"
#include "support/packages.h"
#include "support/scratch.h"
#include "ui/console.h"
#include "ui/findings.h"

namespace fs = std::filesystem;

namespace {

const std::string kDb = "/flash/var/pdb/";
const std::string kUpload = "/flash/rw/pckg/";
constexpr uint32_t kV69 = makeVersion(6, 9, 'f', 0);
constexpr uint32_t kV70 = makeVersion(7, 0, 'f', 0);
constexpr uint32_t kV71 = makeVersion(7, 1, 'f', 0);
constexpr uint32_t kV72 = makeVersion(7, 2, 'f', 0);

using Uploads = std::vector<std::pair<std::string, std::string>>;  // file name, bytes

struct Case {
  const char* name;
  std::vector<vpk::PackageRecipe> installed = {};  // installed one by one first
  FileList written = {};  // files written in the root after that: schedules, markers
  Uploads uploads = {};   // in the order the upload folder lists them
  std::string minimum = {};  // the base-system minimum, when there is one
  bool succeeds = true;
  const char* ends = "";  // the records after the run, as oneLine has them
};

std::vector<DependencyRecord> records(const std::vector<std::string>& names) {
  std::vector<DependencyRecord> list;
  for (const std::string& name : names) list.push_back({name, 0, 0, 0});
  return list;
}

vpk::PackageRecipe pkg(const std::string& name, uint32_t version, const std::vector<std::string>& depends = {}) {
  vpk::PackageRecipe recipe = packageRecipe(name, version, {{"bin/" + name, name + " " + versionText(version)}});
  if (!depends.empty()) recipe.depends = records(depends);
  return recipe;
}

vpk::PackageRecipe providing(vpk::PackageRecipe recipe, const std::vector<std::string>& names) {
  recipe.provides = records(names);
  return recipe;
}

// An image-only bundle, as bundles are made: the run keeps its image, which
// the next run reads the members' records from.
std::string bundle(const std::optional<std::vector<DependencyRecord>>& memberList,
                   const std::vector<vpk::PackageRecipe>& members) {
  vpk::PackageRecipe suite = packageRecipe("suite", kV71);
  suite.bulkData = "suite";
  return bundleFile(suite, memberList, members);
}

std::pair<std::string, std::string> upload(const vpk::PackageRecipe& recipe, const std::string& file = {}) {
  return {file.empty() ? recipe.name + ".vpk" : file, packageFile(recipe)};
}

// A chain of new packages c1 <- c2 <- ... (each needs the one before),
// listed in the given order of their numbers.
Uploads chain(const std::vector<int>& listed) {
  Uploads files;
  for (int i : listed) {
    const std::string name = "c" + std::to_string(i);
    files.push_back(upload(i == 1 ? pkg(name, kV71) : pkg(name, kV71, {"c" + std::to_string(i - 1)})));
  }
  return files;
}

std::string spoken(const Finding& finding) {
  const char* prefix = "";
  if (findingLevel(finding) == FindingLevel::Error) prefix = "ERROR: ";
  if (findingLevel(finding) == FindingLevel::Warning) prefix = "WARNING: ";
  return prefix + findingText(finding);
}

// The named records of a set with their state, one line each, sorted. The
// pending actions are left out: the schedule files stay after their run,
// and a run that did the action leaves one that changes nothing.
std::string listing(const PackageSet& set) {
  std::vector<std::string> lines;
  for (const auto& p : set.packages) {
    if (p->name.empty()) continue;  // a bundle's blocker of listed members
    std::string line = packageText(*p);
    if (p->disabled) line += " disabled";
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string oneLine(const std::string& listing) {
  std::string line = listing.substr(0, listing.empty() ? 0 : listing.size() - 1);
  for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at)) line.replace(at, 1, ", ");
  return line;
}

std::string listingInRoot(const FakeRoot& root) {
  return callInRoot(root, [] {
    Console console;
    console.quiet = true;
    PackageSet set;
    loadRepository(console, set, "i386");
    return listing(set);
  });
}

const char* verdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::Install: return "install";
    case Verdict::AlreadyThere: return "already there";
    case Verdict::Refused: break;
  }
  return "refused";
}

void describe(std::ostream& out, const char* what, const RecordDecision& d) {
  out << what << " " << (d.record != nullptr ? packageText(*d.record) : "?") << ": " << verdictText(d.verdict);
  if (d.disabled) out << ", disabled";
  if (d.said) out << ", says \"" << spoken(*d.said) << "\"";
  if (d.why) out << ", why \"" << findingText(*d.why) << "\"";
  out << "\n";
}

// The decision, as lines for a reader, among them the tagged ones the
// comparison reads: "says LINE" (a line the run prints), "failed", and
// "after LINE" (a record the run ends with).
struct Decided {
  std::string text;
  bool failed = false;
  std::vector<std::string> says;
  std::string after;
};

Decided decideInRoot(const FakeRoot& root) {
  Decided decided;
  decided.text = callInRoot(root, [] {
    Console console;
    console.quiet = true;
    std::ostringstream out;
    PackageSet set;
    loadRepository(console, set, "i386");
    // What the run carries out before it looks at the files; it says the
    // packages it disables and enables, not those it uninstalls.
    for (const std::string& line : settleRecords(set))
      out << (line.rfind("uninstalled ", 0) == 0 ? "" : "says ") << line << "\n";

    RunRules rules;
    rules.flags = InstallFlag::AllowUpgrade;
    FileReader marker;
    if (marker.open(layout::kDowngradeMarker)) {
      rules.flags |= InstallFlag::AllowDowngrade;
      if (!(marker >> rules.minimum)) rules.minimum = 0;
    }
    std::vector<std::unique_ptr<PackageFile>> files;
    discoverPackageFiles(console, layout::kUploadDirectory, files);
    std::vector<const PackageInfo*> found;
    auto fileName = [&](size_t i) { return fs::path(files[i]->path).filename().string(); };
    out << "found";
    for (size_t i = 0; i < files.size(); ++i) {
      found.push_back(files[i].get());
      out << " " << fileName(i);
    }
    out << "\n";

    const RunDecision run = decideRun(set, found, rules);
    out << "order";
    for (size_t i : run.order) out << " " << fileName(i);
    out << "\n";
    for (const LeftOut& left : run.leftOut) {
      out << "left out " << fileName(left.position) << ": " << spoken(left.finding) << "\n";
      if (leftOutSaid(left.finding.kind, true)) out << "says " << spoken(left.finding) << "\n";
    }
    for (const FileDecision& file : run.files) {
      describe(out, ("file " + fileName(file.file)).c_str(), file.head);
      if (file.head.said) out << "says " << spoken(*file.head.said) << "\n";
      for (const RecordDecision& member : file.members) {
        describe(out, "  member", member);
        if (member.said) out << "says " << spoken(*member.said) << "\n";
      }
      if (file.failure) out << "  fails: " << findingText(*file.failure) << "\n";
      for (const std::string& line : file.settled) out << "  settled: " << line << "\n";
    }
    if (run.failed) out << "failed\n";
    if (run.ending) out << "says " << spoken(*run.ending) << "\n";
    for (const std::string& text : run.enabling) out << "says enabled " << text << "\n";
    if (run.after) {
      std::istringstream lines(listing(*run.after));
      for (std::string line; std::getline(lines, line);) out << "after " << line << "\n";
    }
    return out.str();
  });
  std::istringstream lines(decided.text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("says ", 0) == 0) decided.says.push_back(line.substr(5));
    if (line == "failed") decided.failed = true;
    if (line.rfind("after ", 0) == 0) decided.after += line.substr(6) + "\n";
  }
  return decided;
}

std::vector<std::string> listed(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  return names;
}

// Writes the files so that the upload folder, a tmpfs, lists them in the
// given order: a tmpfs lists its entries in the order they were made, or
// in the reverse one, as the kernel has it.
bool uploadInOrder(const FakeRoot& root, const Uploads& files) {
  const std::string directory = root.host(kUpload);
  std::vector<std::string> wanted;
  for (const auto& file : files) wanted.push_back(file.first);
  for (bool reversed : {false, true}) {
    for (const std::string& name : listed(directory)) fs::remove(directory + name);
    for (size_t i = 0; i < files.size(); ++i) {
      const auto& [name, bytes] = files[reversed ? files.size() - 1 - i : i];
      root.write(kUpload + name, bytes);
    }
    if (listed(directory) == wanted) return true;
  }
  return false;
}

struct MinimumScope {
  explicit MinimumScope(const std::string& minimum) : set(!minimum.empty()) {
    if (set) setenv("INSTALLER_PLATFORM_MIN_VERSION", minimum.c_str(), 1);
  }
  ~MinimumScope() {
    if (set) unsetenv("INSTALLER_PLATFORM_MIN_VERSION");
  }
  bool set;
};

// The message lines of the installer's output, without the progress line
// it draws over them with carriage returns and cursor codes.
std::vector<std::string> messageLines(const std::string& out) {
  std::string plain;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      for (i += 2; i < out.size() && !std::isalpha(static_cast<unsigned char>(out[i]));) ++i;
      continue;
    }
    plain += out[i];
  }
  std::vector<std::string> lines;
  std::istringstream in(plain);
  for (std::string line; std::getline(in, line);) {
    line = line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Builds the case's root, decides, runs the installer, and compares. False
// when this machine cannot mount the tmpfs that fixes the files' order.
bool decideAndRun(const Case& c) {
  SCOPED_TRACE(c.name);
  InstallRoot root;
  for (const vpk::PackageRecipe& recipe : c.installed) {
    RunResult r = root.install(packageFile(recipe), {"-q"});
    EXPECT_EQ(r.status, 0) << c.name << ": installing " << recipe.name << "\n" << r.out << r.err;
  }
  for (const auto& [path, text] : c.written) root.write(path, text);
  root.makeDir(kUpload);
  TmpfsMount folder(root.host(kUpload), "4m");
  if (!folder.mounted()) return false;
  EXPECT_TRUE(uploadInOrder(root, c.uploads)) << c.name << ": the upload folder lists its files in another order";

  MinimumScope minimum(c.minimum);
  const std::string before = listingInRoot(root);
  const Decided decided = decideInRoot(root);
  const RunResult r = root.run({});
  const std::string after = listingInRoot(root);

  const std::vector<std::string> said = messageLines(r.out);
  std::string context = std::string(c.name) + "\n--- decision:\n" + decided.text + "--- installer (exit " +
                        std::to_string(r.status) + "):\n";
  for (const std::string& line : said) context += line + "\n";
  context += r.err;
  // What the case is about: the decision is right as well as carried out.
  EXPECT_EQ(c.succeeds, !decided.failed) << context;
  EXPECT_EQ(c.ends, oneLine(after)) << context;
  EXPECT_EQ(decided.failed, r.status != 0) << context;
  // A run that fails leaves the installed records as they were.
  EXPECT_EQ(decided.failed ? before : decided.after, after) << context;
  for (const std::string& line : decided.says)
    EXPECT_TRUE(std::find(said.begin(), said.end(), line) != said.end()) << "not said: " << line << "\n" << context;
  // And the run warns of nothing the decision did not find.
  for (const std::string& line : said) {
    if (line.rfind("ERROR: ", 0) != 0 && line.rfind("WARNING: ", 0) != 0) continue;
    EXPECT_TRUE(std::find(decided.says.begin(), decided.says.end(), line) != decided.says.end())
        << "said, not decided: " << line << "\n" << context;
  }
  return true;
}

const vpk::PackageRecipe kSystem = pkg("system", kV71);

}  // namespace

TEST(DecisionAgainstRun, RunEndsAsDecided) {
  const std::vector<vpk::PackageRecipe> suiteMembers = {pkg("a", kV71), pkg("b", kV71), pkg("c", kV71)};
  vpk::PackageRecipe wireless = pkg("wireless", kV71);
  wireless.conflicts = records({"oldwifi"});
  const Case cases[] = {
      {.name = "chain of 2, listed needer first",
       .installed = {kSystem},
       .uploads = chain({2, 1}),
       .ends = "c1-7.1, c2-7.1, system-7.1"},
      {.name = "chain of 3, listed in order",
       .installed = {kSystem},
       .uploads = chain({1, 2, 3}),
       .ends = "c1-7.1, c2-7.1, c3-7.1, system-7.1"},
      {.name = "chain of 4, listed needer first",
       .installed = {kSystem},
       .uploads = chain({4, 3, 2, 1}),
       .ends = "c1-7.1, c2-7.1, c3-7.1, c4-7.1, system-7.1"},
      {.name = "chain of 5, listed mixed",
       .installed = {kSystem},
       .uploads = chain({3, 1, 4, 2, 5}),
       .ends = "c1-7.1, c2-7.1, c3-7.1, c4-7.1, c5-7.1, system-7.1"},
      {.name = "bundle with a member list: listed members go in disabled unless the user chose",
       .installed = {kSystem, pkg("b", kV70)},
       .written = {{kDb + "b/enabled", "user\n"}},
       .uploads = {{"suite.vpk", bundle(records({"b", "c"}), suiteMembers)}},
       .ends = "a-7.1, b-7.1, c-7.1 disabled, suite-7.1, system-7.1"},
      {.name = "bundle with a refused member",
       .installed = {kSystem},
       .uploads = {{"suite.vpk", bundle(std::nullopt, {pkg("a", kV71), pkg("b", kV71, {"absent"})})}},
       .succeeds = false,
       .ends = "system-7.1"},
      {.name = "new package conflicting with an installed one: the installed one is disabled",
       .installed = {kSystem, pkg("oldwifi", kV71)},
       .uploads = {upload(wireless)},
       .ends = "oldwifi-7.1 disabled, system-7.1, wireless-7.1"},
      {.name = "dependencies met through provides, new and installed",
       .installed = {kSystem, providing(pkg("resolver", kV71), {"dns"})},
       .uploads = {upload(pkg("web", kV71, {"dns", "smtp"})), upload(providing(pkg("postbox", kV71), {"smtp"}))},
       .ends = "postbox-7.1, resolver-7.1, system-7.1, web-7.1"},
      {.name = "scheduled disable pending",
       .installed = {kSystem, pkg("web", kV71), pkg("kite", kV71)},
       .written = {{"/ram/pdb/web/schedule", "disable\n"}},
       .uploads = {upload(pkg("kite", kV72))},
       .ends = "kite-7.2, system-7.1, web-7.1 disabled"},
      {.name = "scheduled uninstall pending",
       .installed = {kSystem, pkg("kite", kV71)},
       .written = {{"/ram/pdb/kite/schedule", "uninstall\n"}},
       .uploads = {upload(pkg("web", kV71))},
       .ends = "system-7.1, web-7.1"},
      {.name = "scheduled uninstall of what a new package needs",
       .installed = {kSystem, pkg("lib", kV71)},
       .written = {{"/ram/pdb/lib/schedule", "uninstall\n"}},
       .uploads = {upload(pkg("app", kV71, {"lib"}))},
       .succeeds = false,
       .ends = "lib-7.1, system-7.1"},
      {.name = "downgrade marker: the older of two files preferred",
       .installed = {kSystem, pkg("kite", kV72)},
       .written = {{"/ram/DOWNGRADE", std::to_string(kV70)}},
       .uploads = {upload(pkg("kite", kV71), "kite-71.vpk"), upload(pkg("kite", kV70), "kite-70.vpk")},
       .ends = "kite-7.0, system-7.1"},
      {.name = "downgrade marker: a file below its limit is left out, the rest as without it",
       .installed = {kSystem, pkg("kite", kV72)},
       .written = {{"/ram/DOWNGRADE", std::to_string(kV70)}},
       .uploads = {upload(pkg("kite", kV69), "kite-69.vpk"), upload(pkg("kite", kV71), "kite-71.vpk"),
                   upload(pkg("kite", kV70), "kite-70.vpk")},
       .ends = "kite-7.0, system-7.1"},
      {.name = "system below the base-system minimum",
       .installed = {pkg("system", kV70)},
       .uploads = {upload(pkg("system", kV71))},
       .minimum = std::to_string(kV72),
       .succeeds = false,
       .ends = "system-7.0"},
      {.name = "missing dependency",
       .installed = {kSystem},
       .uploads = {upload(pkg("web", kV71, {"absent"}))},
       .succeeds = false,
       .ends = "system-7.1"},
      {.name = "same package already installed",
       .installed = {kSystem, pkg("kite", kV71)},
       .uploads = {upload(pkg("kite", kV71))},
       .ends = "kite-7.1, system-7.1"},
      {.name = "name lost by the upgrade: its disabled provider is enabled",
       .installed = {providing(kSystem, {"dns"}), providing(pkg("resolver", kV71), {"dns"})},
       .written = {{kDb + "resolver/disabled", "auto\n"}},
       .uploads = {upload(pkg("system", kV72))},
       .ends = "resolver-7.1, system-7.2"},
      {.name = "name lost by the upgrade, served by nothing",
       .installed = {providing(kSystem, {"dns"})},
       .uploads = {upload(pkg("system", kV72))},
       .succeeds = false,
       .ends = "system-7.1"},
  };
  for (const Case& c : cases)
    if (!decideAndRun(c)) GTEST_SKIP() << "no tmpfs for the upload folder here";
}

// The run places each file right after the last file already placed that it
// needs, never before one placed earlier that needs it: listed c1 c3 c2, c3
// comes first and is refused, and nothing of the chain is installed. The
// decision sees it alike (the updater holds such a chain back a round).
TEST(DecisionAgainstRun, ChainListedOutOfOrderFailsAlike) {
  const Case cases[] = {
      {.name = "chain of 3 listed c1 c3 c2",
       .installed = {kSystem},
       .uploads = chain({1, 3, 2}),
       .succeeds = false,
       .ends = "system-7.1"},
      {.name = "chain of 5 listed c1 c2 c3 c5 c4",
       .installed = {kSystem},
       .uploads = chain({1, 2, 3, 5, 4}),
       .succeeds = false,
       .ends = "system-7.1"},
  };
  for (const Case& c : cases)
    if (!decideAndRun(c)) GTEST_SKIP() << "no tmpfs for the upload folder here";
}
