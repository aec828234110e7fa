/*
 * Tests the package database writer and reader on a FakeRoot. writeDatabaseEntry stages one folder
 * per package under /flash/var/pdb into a Manifest, commitManifest applies it, and snapshotTree
 * records each path's type, mode and content for exact comparison. Reading goes through
 * readDatabaseEntry into a Package rendered by describePackage, while readRecordList is checked
 * alone on a temporary file. Cases cover exact file texts, the disabled and enabled state files,
 * removal of stale files, image-only and no-metadata packages, and write failures under a file
 * size limit. They also cover round trips, strict list parsing, hand-written entries, and odd file
 * types.
 */
#include "db/database.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "model/version.h"
#include "stage/commit.h"
#include "stage/manifest.h"
#include "support/describe_package.h"
#include "support/fake_root.h"
#include "support/in_root.h"
#include "ui/console.h"

namespace {

const std::string kDb = "/flash/var/pdb";

// A package with something in every field the database keeps.
Package fullPackage() {
  Package p("web");
  p.version = makeVersion(6, 45, 'f', 9);
  p.buildTime = 1700000000;
  p.depends = {{"system", makeVersion(6, 0, 'f', 0), 0, 0}, {"dns", 0, 0, 0}};
  // Provides records carry a fourth value, here -1 and 7, which the deps and conflicts files do
  // not store.
  p.provides = {{"proxy", 1, 2, -1}, {"http", 0, 0, 7}};
  p.conflicts = {{"old-web", 0, makeVersion(6, 1, 'f', 0), 0}};
  p.files = {"/flash/bin/web", "/flash/etc/web.conf"};
  return p;
}

// Writes the entry, commits it, and returns the database tree afterwards.
TreeSnapshot writeAndCommit(const FakeRoot& root, const Package& package) {
  // The commit's result is ignored and the snapshot shows what was committed. Only the write's
  // result is checked, through the "ok" string.
  std::string result = callInRoot(root, [&] {
    Manifest manifest;
    Console console;
    bool ok = writeDatabaseEntry(console, package, manifest);
    (void)commitManifest(console, manifest, false);
    return std::string(ok ? "ok" : "failed");
  });
  EXPECT_EQ(result, "ok");
  TreeSnapshot tree = snapshotTree(root.host(kDb));
  return tree;
}

std::string readBack(const FakeRoot& root, const std::string& name, uint32_t presetVersion = 0) {
  return callInRoot(root, [&] {
    Package p(name);
    p.version = presetVersion;
    readDatabaseEntry(p);
    return describePackage(p);
  });
}

}  // namespace

TEST(DatabaseWrite, EntryFilesHaveExactTexts) {
  FakeRoot root;
  Package member = fullPackage();
  member.bundle = {"suite", makeVersion(7, 1, 'f', 0), makeVersion(7, 1, 'f', 0), 0};
  member.files.insert("");  // skipped
  member.disabled = true;
  member.userSet = true;
  TreeSnapshot tree = writeAndCommit(root, member);
  // The file paths are stored without their leading slash and the empty path is skipped. A member
  // gets a bundle file holding only the bundle's name, and a user-disabled package writes "user".
  // Each file has mode 0600 and the folder 0755.
  TreeSnapshot expected = {
      {"/web", "dir 0755"},
      {"/web/version", "file 0600 103638537 1700000000\n"},
      {"/web/deps", "file 0600 system 100689408 0\ndns 0 0\n"},
      {"/web/provides", "file 0600 proxy 1 2 -1\nhttp 0 0 7\n"},
      {"/web/conflicts", "file 0600 old-web 0 100754944\n"},
      {"/web/bundle", "file 0600 suite\n"},
      {"/web/files", "file 0600 flash/bin/web\nflash/etc/web.conf\n"},
      {"/web/disabled", "file 0600 user\n"},
  };
  EXPECT_EQ(tree, expected) << describeDifferences(expected, tree);
}

TEST(DatabaseWrite, StateFilesFollowDisabledAndUserSet) {
  struct Case {
    bool disabled, userSet;
    const char* disabledFile;  // nullptr: absent
    const char* enabledFile;
  };
  // disabled writes the disabled file, with "auto" or "user". The enabled file appears only when
  // the user set it, and the default state leaves both absent.
  const Case cases[] = {
      {true, false, "auto\n", nullptr},
      {true, true, "user\n", nullptr},
      {false, true, nullptr, "user\n"},
      {false, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    FakeRoot root;
    Package p("dns");
    p.disabled = c.disabled;
    p.userSet = c.userSet;
    TreeSnapshot tree = writeAndCommit(root, p);
    SCOPED_TRACE(std::to_string(c.disabled) + std::to_string(c.userSet));
    EXPECT_EQ(tree.count("/dns/disabled") ? tree["/dns/disabled"] : "",
              c.disabledFile ? std::string("file 0600 ") + c.disabledFile : "");
    EXPECT_EQ(tree.count("/dns/enabled") ? tree["/dns/enabled"] : "",
              c.enabledFile ? std::string("file 0600 ") + c.enabledFile : "");
  }
}

TEST(DatabaseWrite, NoDependenciesGiveEmptyDepsAndNoOptionalLists) {
  FakeRoot root;
  Package p("bare");
  p.version = 1;
  p.isBundle = true;  // a bundle record owns no files
  TreeSnapshot tree = writeAndCommit(root, p);
  // deps is written even when empty, while provides, conflicts, bundle and files are left out when
  // they have nothing to hold.
  TreeSnapshot expected = {
      {"/bare", "dir 0755"},
      {"/bare/version", "file 0600 1 0\n"},
      {"/bare/deps", "file 0600 "},
  };
  EXPECT_EQ(tree, expected) << describeDifferences(expected, tree);
}

TEST(DatabaseWrite, RewriteRemovesFilesTheNewVersionNoLongerHas) {
  // Stale optional files from an older version must disappear. image is not the writer's, so it
  // keeps its content and its 0644 mode.
  FakeRoot root;
  for (const char* file : {"provides", "conflicts", "bundle", "disabled", "enabled"})
    root.write(kDb + "/web/" + file, "stale 0 0 0\n");
  root.write(kDb + "/web/image", "kept");  // not the database writer's file
  Package p("web");
  p.version = 2;
  p.files = {"/flash/bin/web"};
  TreeSnapshot tree = writeAndCommit(root, p);
  TreeSnapshot expected = {
      {"/web", "dir 0755"},
      {"/web/version", "file 0600 2 0\n"},
      {"/web/deps", "file 0600 "},
      {"/web/files", "file 0600 flash/bin/web\n"},
      {"/web/image", "file 0644 kept"},
  };
  EXPECT_EQ(tree, expected) << describeDifferences(expected, tree);
  // Reading back gives the same record, so nothing stale leaked into it.
  EXPECT_EQ(readBack(root, "web"), describePackage(p));
}

TEST(DatabaseWrite, ImageOnlyAndNoMetadataPackagesGetStateFilesOnly) {
  for (int variant = 0; variant < 2; ++variant) {
    FakeRoot root;
    Package p = fullPackage();
    if (variant == 0)
      p.imageOnly = true;
    else
      p.flags = PackageInfo::kNoMetadataFlag;
    p.disabled = true;
    TreeSnapshot tree = writeAndCommit(root, p);
    // Both variants get only the folder and the state file, even though fullPackage has deps and
    // files.
    TreeSnapshot expected = {{"/web", "dir 0755"}, {"/web/disabled", "file 0600 auto\n"}};
    EXPECT_EQ(tree, expected) << describeDifferences(expected, tree);
  }
}

// Every metadata file is checked: a write that fails (here: past the file
// size limit) is reported with the file's label and ends the entry there.
TEST(DatabaseWrite, FailedWriteIsReportedWithItsLabelAndStopsTheEntry) {
  struct Case {
    const char* label;
    rlim_t limit;
    // makes that file longer than the limit
    void (*grow)(Package&, const std::string& longName);
    size_t stagedBefore;  // files staged before the failing one
  };
  const std::string name(80, 'n');
  // Each case sets the limit so that one file overflows. Limit 0 fails the first file, version.
  // With 64 bytes, the 80-character name added to a list makes that list's file too long.
  // stagedBefore is 4 for both bundle and files: the bundle file exists only in its own case. The
  // failing file itself is also staged, hence stagedBefore + 1.
  const Case cases[] = {
      {"meta/version", 0, [](Package&, const std::string&) {}, 0},
      {"meta/deps", 64, [](Package& p, const std::string& n) { p.depends.push_back({n, 0, 0, 0}); }, 1},
      {"meta/provides", 64,
       [](Package& p, const std::string& n) { p.provides.push_back({n, 0, 0, 0}); }, 2},
      {"meta/conflicts", 64,
       [](Package& p, const std::string& n) { p.conflicts.push_back({n, 0, 0, 0}); }, 3},
      {"meta/bundle", 64, [](Package& p, const std::string& n) { p.bundle.name = n; }, 4},
      {"meta/files", 64, [](Package& p, const std::string& n) { p.files.insert("/" + n); }, 4},
  };
  for (const Case& c : cases) {
    FakeRoot root;
    Package p("dns");
    p.version = makeVersion(7, 2, 'f', 0);
    p.provides = {{"resolver", 0, 0, 0}};
    p.conflicts = {{"bind", 0, 0, 0}};
    c.grow(p, name);
    std::string result = callInRoot(root, [&] {
      // With SIGXFSZ ignored, writing past RLIMIT_FSIZE fails with EFBIG, "File too large",
      // instead of ending the process.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      std::ostringstream out;
      // cout is redirected to catch the writer's error message and restored before the manifest is
      // discarded.
      std::streambuf* old = std::cout.rdbuf(out.rdbuf());
      Manifest manifest;
      Console console;
      bool ok = writeDatabaseEntry(console, p, manifest);
      std::cout.rdbuf(old);
      size_t staged = manifest.size();
      discardManifest(manifest);
      return std::to_string(ok) + " " + std::to_string(staged) + " " + out.str();
    });
    // In the bundle case the member is reported under the bundle's name, which is the long name.
    std::string label = p.bundle.name.empty() ? "dns-7.2" : name;
    EXPECT_EQ(result, "0 " + std::to_string(c.stagedBefore + 1) + " ERROR: installation of " +
                          label + " failed: could not create " + c.label + ": File too large\n");
  }
}

TEST(DatabaseRoundTrip, WrittenEntriesReadBackAsTheSameRecords) {
  std::vector<Package> cases;
  cases.push_back(fullPackage());
  Package userDisabled("dns");
  userDisabled.version = 5;
  userDisabled.disabled = userDisabled.userSet = true;
  userDisabled.files = {"/flash/bin/dns"};
  cases.push_back(userDisabled);
  Package userEnabled("ntp");
  userEnabled.userSet = true;
  userEnabled.version = 3;
  userEnabled.buildTime = 0xFFFFFFFE;
  cases.push_back(userEnabled);
  Package bundle("suite");
  bundle.version = 9;
  bundle.isBundle = true;
  cases.push_back(bundle);
  // A bundle member known only from its database entry reads back as a
  // reference to its bundle, marked for uninstall.
  Package member = fullPackage();
  member.bundle = {"suite", 9, 9, 0};
  Package memberRead = member;
  // Only the bundle's name survives reading: its versions read as 0, and the action becomes
  // Uninstall.
  memberRead.bundle = {"suite", 0, 0, 0};
  memberRead.action = ScheduledAction::Uninstall;

  for (const Package& p : cases) {
    FakeRoot root;
    writeAndCommit(root, p);
    EXPECT_EQ(readBack(root, p.name), describePackage(p));
  }
  FakeRoot root;
  writeAndCommit(root, member);
  EXPECT_EQ(readBack(root, member.name), describePackage(memberRead));
}

TEST(DatabaseRead, RecordListsParseStrictly) {
  struct Case {
    const char* content;  // nullptr: no file
    bool withPriority;
    bool good;
    const char* entries;
  };
  // withPriority requires a fourth number per line; without it exactly three fields are allowed,
  // and the fourth reads as 0. On a bad line the result is false, and entries read before the
  // fault stay. In the extra-field case that means the faulty line's own entry stays too.
  const Case cases[] = {
      {nullptr, false, true, ""},
      {"", false, true, ""},
      {"a 1 2\nb 0 0\n", false, true, "a 1 2 0, b 0 0 0"},
      {"a 1 2", false, true, "a 1 2 0"},  // last line without a line feed
      {"x 0 0 -1\n", true, true, "x 0 0 -1"},
      {"a 1\n", false, false, ""},                      // a number missing
      {"a 1 2\nb x 3\nc 0 0\n", false, false, "a 1 2 0"},  // earlier entries stay
      {"a 1 2 3\n", false, false, "a 1 2 0"},            // an extra field
      {"x 0 0\n", true, false, ""},                      // the priority missing
      {"a 99999999999 0\n", false, false, ""},           // out of range
      {"a\x01z 1 2\n", false, false, ""},                // a control byte in the name
  };
  namespace fs = std::filesystem;
  // A per-process name keeps concurrent test processes from sharing the file.
  std::string path = fs::temp_directory_path() / ("list-" + std::to_string(getpid()));
  for (const Case& c : cases) {
    fs::remove(path);
    if (c.content != nullptr) {
      std::ofstream out(path, std::ios::binary);
      out << c.content;
    }
    std::vector<DependencyRecord> list;
    bool good = readRecordList(path, list, c.withPriority);
    EXPECT_EQ(good, c.good) << (c.content ? c.content : "(none)");
    EXPECT_EQ(describeRecords(list), c.entries) << (c.content ? c.content : "(none)");
  }
  fs::remove(path);
}

TEST(DatabaseRead, EntriesFromHandWrittenFiles) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // relative to ROOT
    uint32_t presetVersion;
    std::string expected;
  };
  const std::string d = kDb + "/pkg/";
  // Each case writes raw files. A version file without a files file gives isBundle 1, and in these
  // cases action 1 goes with the entries the case names call broken. A preset version limits
  // reading to state, schedule and owned files, and the all-ones placeholder version ignores the
  // schedule.
  const Case cases[] = {
      {"no version file: broken",
       {{d + "files", ""}},
       0,
       "version: 0 0\ndepends: \nprovides: \nconflicts: \nbundle:  0 0 0\nisBundle: 0\nfiles:\n"
       "disabled: 0 userSet: 0 action: 1\n"},
      {"non-numeric build time, no files file: broken bundle",
       {{d + "version", "5 abc\n"}},
       0,
       "version: 5 0\ndepends: \nprovides: \nconflicts: \nbundle:  0 0 0\nisBundle: 1\nfiles:\n"
       "disabled: 0 userSet: 0 action: 1\n"},
      {"extra fields in version, relative and absolute file lines",
       {{d + "version", "7 8 9\n"}, {d + "files", "bin/a\n\n/bin/b"}},
       0,
       "version: 7 8\ndepends: \nprovides: \nconflicts: \nbundle:  0 0 0\nisBundle: 0\n"
       "files: /bin/a /bin/b\ndisabled: 0 userSet: 0 action: 0\n"},
      {"malformed deps: broken, lists keep what was read",
       {{d + "version", "1 2\n"}, {d + "deps", "a 1 2\nb 1\n"}, {d + "provides", "p 0 0 -1\n"}},
       0,
       "version: 1 2\ndepends: a 1 2 0\nprovides: p 0 0 -1\nconflicts: \nbundle:  0 0 0\n"
       "isBundle: 1\nfiles:\ndisabled: 0 userSet: 0 action: 1\n"},
      {"disabled auto",
       {{d + "version", "1 2\n"}, {d + "disabled", "auto\n"}, {d + "enabled", "user\n"}},
       0,
       "version: 1 2\ndepends: \nprovides: \nconflicts: \nbundle:  0 0 0\nisBundle: 1\nfiles:\n"
       "disabled: 1 userSet: 0 action: 0\n"},
      {"empty disabled file: user's choice",
       {{d + "version", "1 2\n"}, {d + "disabled", ""}},
       0,
       "version: 1 2\ndepends: \nprovides: \nconflicts: \nbundle:  0 0 0\nisBundle: 1\nfiles:\n"
       "disabled: 1 userSet: 1 action: 0\n"},
      {"version from the image: only state and schedule read",
       {{d + "version", "1 2\n"}, {d + "deps", "a 1\n"}, {d + "enabled", ""},
        {"/ram/pdb/pkg/schedule", "disable\n"}},
       40,
       "version: 40 0\ndepends: \nprovides: \nconflicts: \nbundle:  0 0 0\nisBundle: 0\nfiles:\n"
       "disabled: 0 userSet: 1 action: 3\n"},
      {"version from the image: the owned files are still read, the bundle file is not",
       {{d + "version", "1 2\n"}, {d + "bundle", "suite\n"}, {d + "files", "flash/bin/m\n"}},
       40,
       "version: 40 0\ndepends: \nprovides: \nconflicts: \nbundle:  0 0 0\nisBundle: 0\n"
       "files: /flash/bin/m\ndisabled: 0 userSet: 0 action: 0\n"},
      {"placeholder: no schedule",
       {{d + "version", "4294967295 4294967295\n"}, {"/ram/pdb/pkg/schedule", "uninstall"}},
       0,
       "version: 4294967295 4294967295\ndepends: \nprovides: \nconflicts: \nbundle:  0 0 0\n"
       "isBundle: 1\nfiles:\ndisabled: 0 userSet: 0 action: 0\n"},
  };
  for (const Case& c : cases) {
    FakeRoot root;
    for (const auto& [path, content] : c.files) root.write(path, content);
    EXPECT_EQ(readBack(root, "pkg", c.presetVersion), "name: pkg\n" + c.expected) << c.what;
  }
}

// A directory, a FIFO and a symlink to a FIFO stand in for files, and none of them blocks or is
// read. The files symlink still counts as present, so the entry is no bundle. The disabled
// directory counts as an empty disabled file, giving disabled 1 and userSet 1.
TEST(DatabaseRead, OddFilesInPlaceOfDatabaseFilesNeitherBlockNorCount) {
  FakeRoot root;
  const std::string d = kDb + "/pkg/";
  root.write(d + "version", "3 4\n");
  root.makeDir(d + "deps");                                       // a directory: nothing to read
  ASSERT_EQ(mkfifo(root.host(d + "provides").c_str(), 0600), 0);  // would block a plain open
  ASSERT_EQ(mkfifo(root.host("/ram/fifo").c_str(), 0600), 0);
  root.symlink("/ram/fifo", d + "files");  // counts as present, reads nothing
  root.makeDir(d + "disabled");
  EXPECT_EQ(readBack(root, "pkg"),
            "name: pkg\nversion: 3 4\ndepends: \nprovides: \nconflicts: \nbundle:  0 0 0\n"
            "isBundle: 0\nfiles:\ndisabled: 1 userSet: 1 action: 0\n");
}
