// vpk index: the signed index of a repository folder, the same bytes for the
// same folder, read back and printed by --check; and what it refuses to list.
#include <gtest/gtest.h>

#include <filesystem>

#include "model/version.h"
#include "support/fake_root.h"
#include "support/golden.h"
#include "support/packages.h"
#include "support/scratch.h"

namespace {

// Two versions built with the same letter and last argument, so they differ only in major and
// minor; kite and its provides use kV12, everything else uses kV71.
constexpr uint32_t kV12 = makeVersion(1, 2, 'f', 0);
constexpr uint32_t kV71 = makeVersion(7, 1, 'f', 0);

// A fixed SOURCE_DATE_EPOCH makes repeated runs see the same time. With no --serial the index
// serial comes from it, as the JSON check for "serial": 1700000000 shows.
const EnvChanges kFixedDate = {{"SOURCE_DATE_EPOCH", "1700000000"}};

// Leaves two packages for index to list, a plain .vpk and a .kpk bundle with one member, beside
// two files it passes over. README.txt lacks a package ending and .hidden.vpk starts with a dot,
// yet the run still exits 0 instead of refusing them.
void fillRepository(const ScratchDir& dir) {
  vpk::PackageRecipe kite = packageRecipe("kite", kV12, {{"bin/kite", "kite"}});
  kite.architecture = "powerpc";
  kite.note = "flies high";
  // A record holds name, minimum, maximum and priority, with zero for no bound, so system here has
  // a lower bound only.
  kite.depends = std::vector<DependencyRecord>{{"system", kV71, 0, 0}};
  kite.provides = std::vector<DependencyRecord>{{"gust", kV12, kV12, 5}};
  vpk::PackageRecipe fleet = packageRecipe("fleet", kV71);
  fleet.bundleHeader = true;
  fleet.bulkData = "";
  vpk::PackageRecipe wind = packageRecipe("wind", kV71, {{"bin/wind", "w"}});
  wind.depends = std::vector<DependencyRecord>{{"system", 0, 0, 0}};
  writeFile(dir / "kite-1.2.vpk", packageFile(kite));
  // The member list names wind without bounds, and wind is also the one member packed into fleet's
  // bundle.
  writeFile(dir / "fleet-7.1.kpk", bundleFile(fleet, std::vector<DependencyRecord>{{"wind", 0, 0, 0}}, {wind}));
  writeFile(dir / "README.txt", "not a package");
  writeFile(dir / ".hidden.vpk", "passed over");
}

TEST(VpkIndex, SameFolderSameBytesAndCheckPrintsIt) {
  ScratchDir dir;
  fillRepository(dir);
  // With no -o, index writes INDEX into the folder it lists.
  RunResult first = runProgram({vpkBinary(), "index", dir.path()}, kFixedDate);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string bytes = readFile(dir / "INDEX");
  // INDEX now sits in the folder but has no .vpk or .kpk ending, so the second listing is the same
  // and its bytes can be compared with the first.
  RunResult again = runProgram({vpkBinary(), "index", dir.path(), "-o", dir / "again"}, kFixedDate);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(readFile(dir / "again"), bytes) << "the same folder gives the same bytes";

  // A missing index exits 1, and the path appears twice: once as the file named and once in the
  // open error.
  RunResult check = runProgram({vpkBinary(), "index", "--check", dir / "missing"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err, "vpk: " + dir / "missing" + ": cannot open " + dir / "missing" + "\n");
  check = runProgram({vpkBinary(), "index", "--check", dir / "INDEX"});
  EXPECT_EQ(check.status, 0) << check.err;
  std::string text = check.out;
  // The first dir.path().size() characters are overwritten with REPO without a search. This relies
  // on the listing starting with the folder path, and it keeps the scratch name out of the golden
  // file.
  text.replace(0, dir.path().size(), "REPO");
  expectGolden("vpk/index_check.txt", text);

  // Fragments are looked up as substrings, so field order and any extra fields do not matter.
  RunResult json = runProgram({vpkBinary(), "index", "--check", dir / "INDEX", "--json"});
  EXPECT_EQ(json.status, 0);
  for (const char* field : {"\"serial\": 1700000000", "\"file\": \"fleet-7.1.kpk\"", "\"kind\": \"bundle\"",
                            "\"member_list\": [", "\"note\": \"flies high\"", "\"accepted\": true"})
    EXPECT_NE(json.out.find(field), std::string::npos) << field << "\n" << json.out;

  // A byte changed: refused, and said so.
  std::string damaged = bytes;
  // Flipping the low bit of the middle byte changes signed content. The refusal is reported on
  // stdout with status 1, not as an error on stderr.
  damaged[bytes.size() / 2] ^= 1;
  writeFile(dir / "INDEX", damaged);
  RunResult refused = runProgram({vpkBinary(), "index", "--check", dir / "INDEX"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("signature: refused: its signature is not valid\n"), std::string::npos) << refused.out;
}

// Each case gets a fresh folder holding one file and runs index on it. It expects the status, the
// end of stderr, and no INDEX left behind; status 2 marks bad arguments or environment, 1 a
// package index will not list.
TEST(VpkIndex, RefusesWhatDevicesCouldNotUse) {
  struct Case {
    const char* what;
    std::string file;
    std::string bytes;
    std::vector<std::string> more;
    EnvChanges env;
    int status;
    std::string error;
  };
  // One signed kite package, reused by the cases that need a valid file.
  const std::string kite = packageFile(packageRecipe("kite", kV12, {{"bin/kite", "k"}}));
  const Case cases[] = {
      {"an unsigned package", "kite-1.2.vpk", unsignedPackageFile(packageRecipe("kite", kV12)), {}, kFixedDate, 1,
       "kite-1.2.vpk: the signature of kite-1.2 is refused (vpk verify tells why)\n"},
      {"a name no URL can carry", "kite 1.2.vpk", kite, {}, kFixedDate, 1,
       "kite 1.2.vpk: the name cannot go into an index: use ASCII letters, digits and \"._+-~\", not \".\" first, "
       "and end it in \".vpk\" or \".kpk\"\n"},
      {"a cut file", "kite-1.2.vpk", kite.substr(0, kite.size() - 1), {}, kFixedDate, 1,
       "kite-1.2.vpk: its length field does not match its size (a cut or lengthened file)\n"},
      {"a date that is no number", "kite-1.2.vpk", kite, {}, {{"SOURCE_DATE_EPOCH", "yesterday"}}, 2,
       "vpk: SOURCE_DATE_EPOCH is not a number of seconds from 0 to 4294967295\n"},
      {"--json without --check", "kite-1.2.vpk", kite, {"--json"}, kFixedDate, 2,
       "vpk: index: --json goes with --check\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeFile(dir / c.file, c.bytes);
    std::vector<std::string> argv = {vpkBinary(), "index", dir.path()};
    argv.insert(argv.end(), c.more.begin(), c.more.end());
    RunResult r = runProgram(argv, c.env);
    EXPECT_EQ(r.status, c.status);
    // Only the tail of stderr is compared, because its start names the scratch path. std::min
    // keeps substr in range, so a stderr shorter than expected is compared whole and fails instead
    // of throwing.
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.error.size())), c.error) << r.err;
    EXPECT_FALSE(pathExists(dir / "INDEX"));
  }

  // The serial only grows.
  ScratchDir dir;
  writeFile(dir / "kite-1.2.vpk", kite);
  // --serial 9 replaces the date-derived serial, so the next run has a known serial to fall below.
  ASSERT_EQ(runProgram({vpkBinary(), "index", dir.path(), "--serial", "9"}, kFixedDate).status, 0);
  // A serial lower than the one in the INDEX already in the folder is refused with status 1, and
  // the message names that INDEX.
  RunResult lower = runProgram({vpkBinary(), "index", dir.path(), "--serial", "8"}, kFixedDate);
  EXPECT_EQ(lower.status, 1);
  EXPECT_EQ(lower.err, "vpk: " + dir / "INDEX" + " has serial 9, higher than 8: devices would refuse the new index "
                       "as stale (give a higher --serial)\n");
  // An equal serial is accepted: the rule is "no lower", not "strictly higher".
  EXPECT_EQ(runProgram({vpkBinary(), "index", dir.path(), "--serial", "9"}, kFixedDate).status, 0);
}

}  // namespace
