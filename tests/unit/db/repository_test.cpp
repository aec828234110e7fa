/*
 * Exercises how the package database is read. schedulePath and readSchedule turn a per-package
 * schedule file under /ram/pdb into an action, and loadRepository builds a PackageSet from the
 * directories under /flash/var/pdb and the stored images they point to. Each test writes files
 * into a FakeRoot and runs the code through callInRoot, so absolute paths refer to that root.
 * Records are flattened into text lines so that one comparison checks names, versions, actions and
 * marks together.
 */
#include "db/repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "db/schedule.h"
#include "model/package.h"
#include "support/describe_package.h"
#include "support/fake_root.h"
#include "support/in_root.h"
#include "support/packages.h"
#include "ui/console.h"
#include "vpk/writer.h"

namespace {

// Loads the repository of the root; returns the console output, then each
// record in load order as "name version action disabled userSet".
std::string load(const FakeRoot& root, bool quiet = false) {
  return callInRoot(root, [quiet] {
    PackageSet set;
    Console console;
    console.quiet = quiet;
    std::ostringstream out;
    // Console output goes to std::cout, so it is captured for the call and restored before the
    // records are appended; the result starts with whatever was printed.
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    loadRepository(console, set, "ppc");
    std::cout.rdbuf(old);
    std::string text = out.str() + "arch " + set.architecture + " quiet " +
                       std::to_string(console.quiet) + "\n";
    // The action prints as its enum value; in the tests below a disable schedule shows as 3 and an
    // uninstall schedule as 1.
    for (const auto& p : set.packages)
      text += p->name + " " + std::to_string(p->version) + " " +
              std::to_string(static_cast<int>(p->action)) + " " + std::to_string(p->disabled) +
              " " + std::to_string(p->userSet) + "\n";
    return text;
  });
}

}  // namespace

TEST(Schedule, PathKeepsLettersDigitsAndHyphens) {
  // Only letters, digits and hyphens survive: a_b.c-1Z loses its underscore and dot, giving the
  // directory abc-1Z.
  EXPECT_EQ(schedulePath("a_b.c-1Z"), "/ram/pdb/abc-1Z/schedule");
  EXPECT_EQ(schedulePath("plain"), "/ram/pdb/plain/schedule");
}

TEST(Schedule, FirstWordDecidesTheAction) {
  struct Case {
    const char* content;  // nullptr: no file
    ScheduledAction action;
    bool userSet;
  };
  // Only the exact lowercase first word counts, after leading blanks. Enable and disable also set
  // userSet while uninstall does not, and capitalised or unknown words leave the action at None.
  const Case cases[] = {
      {nullptr, ScheduledAction::None, false},
      {"", ScheduledAction::None, false},
      {"enable now please\n", ScheduledAction::Enable, true},
      {"Enable\n", ScheduledAction::None, false},
      {"disable", ScheduledAction::Disable, true},
      {"  uninstall\n", ScheduledAction::Uninstall, false},
      {"remove\n", ScheduledAction::None, false},
  };
  for (const Case& c : cases) {
    FakeRoot root;
    if (c.content != nullptr) root.write("/ram/pdb/my-pkg1/schedule", c.content);
    std::string result = callInRoot(root, [] {
      // Under the schedulePath rule this name reduces to my-pkg1, which is why the file is written
      // there.
      Package p("my-pkg_.1");
      readSchedule(p);
      return std::to_string(static_cast<int>(p.action)) + " " + std::to_string(p.userSet);
    });
    EXPECT_EQ(result, std::to_string(static_cast<int>(c.action)) + " " + std::to_string(c.userSet))
        << (c.content ? c.content : "(none)");
  }
}

TEST(Repository, MissingDatabaseWarnsAndLoadsNothing) {
  FakeRoot root;
  // A missing database still sets the architecture passed in; quiet only suppresses the warning.
  EXPECT_EQ(load(root), "WARNING: could not open repo\narch ppc quiet 0\n");
  EXPECT_EQ(load(root, true), "arch ppc quiet 1\n");
}

TEST(Repository, DatabaseDirectoriesLoadWithTheirMarks) {
  FakeRoot root;
  const std::string db = "/flash/var/pdb/";
  root.write(db + "good/version", "5 6\n");
  root.write(db + "good/files", "bin/good\n");
  root.write(db + "off/version", "7 8\n");
  root.write(db + "off/files", "");
  root.write(db + "off/disabled", "auto\n");
  // Entries lacking a version file, carrying an impossible name, or being plain files are still
  // loaded, with version 0 where none was read, and with action 1, the value an uninstall schedule
  // gives. The hidden entry yields no record.
  root.write(db + "orphan/files", "bin/orphan\n");  // no version: broken
  root.write(db + "odd name/version", "1 1\n");     // no package carries such a name
  root.write(db + "odd name/files", "");
  root.write(db + ".hidden/version", "1 1\n");
  root.write(db + "plain-file", "not a directory");  // read as an entry without files
  root.write("/ram/pdb/good/schedule", "disable\n");
  std::string text = load(root);
  // Directory order is the file system's: compare the records sorted.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "arch ppc quiet 0");
  // With a database present nothing is printed, so the architecture line comes first and only the
  // records after it are sorted.
  std::sort(lines.begin() + 1, lines.end());
  std::vector<std::string> expected = {"arch ppc quiet 0", "good 5 3 0 1", "odd name 1 1 0 0",
                                       "off 7 0 1 0",      "orphan 0 1 0 0", "plain-file 0 1 0 0"};
  EXPECT_EQ(lines, expected);
}

TEST(Repository, StoredImagesFirstThenTheirEntriesThenDatabaseOnlyEntries) {
  FakeRoot root;
  const std::string db = "/flash/var/pdb/";
  auto recipe = [](const std::string& name, uint32_t version) {
    vpk::PackageRecipe s;
    s.name = name;
    s.version = version;
    s.buildTime = 7;
    return s;
  };
  vpk::PackageRecipe suite = recipe("suite", 30);
  suite.bulkData = "kept whole";
  writeStoredImage(root, "suite",
                   vpk::serialise(vpk::bundleContainer(suite, std::nullopt, {recipe("a", 31), recipe("b", 32)}, {})));
  // The members' own entries: state and owned files, no metadata over the image's.
  root.write(db + "a/version", "999 999\n");
  root.write(db + "a/bundle", "suite\n");
  root.write(db + "a/files", "flash/bin/a\n");
  root.write(db + "b/files", "flash/bin/b\n");
  root.write(db + "b/disabled", "auto\n");
  const std::string disk = vpk::serialise(vpk::packageContainer(recipe("disk", 40), {}));
  root.write("/rw/pckg/.images/disk", disk);
  // This digest lets the image kept under /rw/pckg/.images be read; stray has no database
  // directory and produces nothing.
  root.write(db + "disk/digest", imageDigestFile(disk));
  root.write("/rw/pckg/.images/stray", "no entry in the database: not looked at");
  root.write(db + "plain/version", "50 1\n");
  root.write(db + "plain/files", "flash/bin/plain\n");
  root.write("/ram/pdb/a/schedule", "uninstall\n");

  std::string text = callInRoot(root, [] {
    PackageSet set;
    Console console;
    console.quiet = true;
    loadRepository(console, set, "ppc");
    std::string lines;
    for (const auto& p : set.packages) {
      lines += p->name + " " + std::to_string(p->version) + " action " +
               std::to_string(static_cast<int>(p->action)) + " disabled " +
               std::to_string(p->disabled) + " in " + p->bundle.name + " files";
      for (const std::string& f : p->files) lines += " " + f;
      lines += p->isBundle ? " bundle\n" : "\n";
    }
    return lines;
  });
  // Image records come first, with each bundle's members ahead of the bundle. Member a keeps
  // version 31 from the image rather than 999 from its entry but takes its uninstall schedule, b
  // takes its disabled mark, and recorded flash/bin/a is listed as /flash/bin/a.
  EXPECT_EQ(text,
            "a 31 action 1 disabled 0 in suite files /flash/bin/a\n"
            "b 32 action 0 disabled 1 in suite files /flash/bin/b\n"
            "suite 30 action 0 disabled 0 in  files bundle\n"
            "disk 40 action 0 disabled 0 in  files\n"
            "plain 50 action 0 disabled 0 in  files /flash/bin/plain\n");
}
