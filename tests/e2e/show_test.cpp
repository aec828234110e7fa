// "--show" from end to end: the real binary lists a prepared root, and the
// whole output is compared with a golden file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "model/version.h"
#include "support/fake_root.h"
#include "support/golden.h"
#include "support/install_root.h"
#include "support/packages.h"

namespace {

const std::string kDb = "/flash/var/pdb/";

const std::string kHeader =
    "            Name          Version                Built                                    Note\n" +
    std::string(94, '-') + "\n";

// Rows of directories that only the database knows come in the file
// system's directory order, which differs between machines: such outputs are
// compared with their rows sorted (header and rule stay first).
std::string sortedRows(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto firstRow = std::find(lines.begin(), lines.end(), std::string(94, '-'));
  if (firstRow != lines.end()) std::sort(firstRow + 1, lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

TEST(Show, EmptyDatabasePrintsHeaderAndRuleOnly) {
  FakeRoot root;
  root.makeDir(kDb);
  RunResult r = root.run({"--show"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kHeader);
  EXPECT_EQ(r.err, "");
}

TEST(Show, MissingDatabaseWarnsUnlessQuietAndStillLists) {
  FakeRoot root;
  RunResult r = root.run({"--show"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "WARNING: could not open repo\n" + kHeader);
  RunResult quiet = root.run({"-q", "--show"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, kHeader);
}

TEST(Show, DatabaseEntriesShowStateAndBundleLettersNotPendingActions) {
  FakeRoot root;
  root.write(kDb + "web/version", "103638537 1700000000\n");
  root.write(kDb + "web/files", "flash/bin/web\n");
  root.write("/ram/pdb/web/schedule", "disable\n");  // pending: not shown
  root.write(kDb + "dns/version", "117506560 1600000000\n");
  root.write(kDb + "dns/files", "");
  root.write(kDb + "dns/disabled", "user\n");
  root.write(kDb + "ntp/version", "117506560 0\n");
  root.write(kDb + "ntp/files", "");
  root.write(kDb + "ntp/disabled", "auto\n");
  root.write(kDb + "suite/version", "117531392 1650000000\n");  // no files: a bundle
  root.write(kDb + "member/version", "117531392 1650000000\n");
  root.write(kDb + "member/bundle", "suite\n");  // its bundle's image is gone
  root.write(kDb + "member/disabled", "auto\n");
  root.write(kDb + "member/files", "flash/bin/member\n");
  root.write(kDb + "broken/files", "flash/bin/broken\n");  // no version file
  root.write(kDb + ".hidden/version", "1 1\n");
  RunResult r = root.run({"-q", "--show"});
  EXPECT_EQ(r.status, 0);
  expectGolden("show/database_entries.txt", sortedRows(r.out));
}

TEST(Show, MalformedEntriesNeitherHangNorStopTheListing) {
  FakeRoot root;
  root.makeDir(kDb + "fifo-version");
  ASSERT_EQ(mkfifo(root.host(kDb + "fifo-version/version").c_str(), 0600), 0);
  root.makeDir(kDb + "dir-version/version");
  root.write(kDb + "all-ones/version", "-1 -1\n");
  root.write(kDb + "too-big/version", "99999999999 5\n");
  root.write(kDb + "cut-short/version", "12");
  root.write(kDb + "words/version", "six forty\n");
  root.write(kDb + "extra/version", "1 2 3 4\n");
  root.write(kDb + "bad-deps/version", "1 2\n");
  root.write(kDb + "bad-deps/deps", "x 1\n");
  root.write(kDb + "dir-disabled/version", "1 2\n");
  root.makeDir(kDb + "dir-disabled/disabled");
  root.write(kDb + "blank name/version", "1 2\n");
  root.write(kDb + std::string("ctl\x01name") + "/version", "1 2\n");
  root.write(kDb + "a-very-long-package-name/version", "3 4\n");
  root.write(kDb + "plain-file", "not a directory\n");
  root.symlink("/nowhere", kDb + "dangling");
  // Stored images that are not files: no record comes from them.
  root.write(kDb + "dir-image/version", "5 6\n");
  root.makeDir(kDb + "dir-image/image");
  root.write(kDb + "fifo-image/version", "7 8\n");
  ASSERT_EQ(mkfifo(root.host(kDb + "fifo-image/image").c_str(), 0600), 0);
  root.write(kDb + "dir-rw-image/version", "9 10\n");
  root.makeDir("/rw/pckg/.images/dir-rw-image");
  RunResult r = root.run({"--show"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expectGolden("show/malformed_entries.txt", sortedRows(r.out));
}

TEST(Show, HostileNotePrintsNoControlByte) {
  InstallRoot root;
  vpk::PackageRecipe recipe = packageRecipe("kite", makeVersion(7, 1, 'f', 0));
  recipe.bulkData = "";  // image-only: the listing shows its note
  recipe.note = "tab\tbell\a\x1b[31mred\x1b[0m caf\xc3\xa9";
  RunResult installed = root.install(packageFile(recipe), {"-q"});
  ASSERT_EQ(installed.status, 0) << installed.out;
  RunResult r = root.run({"--show"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kHeader +
                       "            kite              7.1 Nov/14/2023 22:13:20  "
                       "tab\\x09bell\\x07\\x1b[31mred\\x1b[0m caf\xc3\xa9\n");
}
