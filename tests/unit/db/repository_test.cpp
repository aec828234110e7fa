#include "db/repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "db/package.h"
#include "support/describe_package.h"
#include "support/fake_root.h"
#include "support/in_root.h"

namespace {

// Loads the repository of the root; returns the console output, then each
// record in load order as "name version action disabled userSet".
std::string load(const FakeRoot& root, bool quiet = false) {
  return callInRoot(root, [quiet] {
    PackageSet& set = PackageSet::instance();
    std::ostringstream out;
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    loadRepository(set, quiet, "ppc");
    std::cout.rdbuf(old);
    std::string text = out.str() + "arch " + set.architecture + " quiet " +
                       std::to_string(set.quiet) + "\n";
    for (const auto& p : set.packages)
      text += p->name + " " + std::to_string(p->version) + " " +
              std::to_string(static_cast<int>(p->action)) + " " + std::to_string(p->disabled) +
              " " + std::to_string(p->userSet) + "\n";
    return text;
  });
}

}  // namespace

TEST(Schedule, PathKeepsLettersDigitsAndHyphens) {
  EXPECT_EQ(schedulePath("a_b.c-1Z"), "/ram/pdb/abc-1Z/schedule");
  EXPECT_EQ(schedulePath("plain"), "/ram/pdb/plain/schedule");
}

TEST(Schedule, FirstWordDecidesTheAction) {
  struct Case {
    const char* content;  // nullptr: no file
    ScheduledAction action;
    bool userSet;
  };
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
  std::sort(lines.begin() + 1, lines.end());
  std::vector<std::string> expected = {"arch ppc quiet 0", "good 5 3 0 1", "odd name 1 1 0 0",
                                       "off 7 0 1 0",      "orphan 0 1 0 0", "plain-file 0 1 0 0"};
  EXPECT_EQ(lines, expected);
}
