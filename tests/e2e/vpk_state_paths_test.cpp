// vpk build and vpk bundle refuse a payload path that lies where the
// installer or the updater keeps its own state, as the installer does, and
// say which path and whose state it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/fake_root.h"
#include "support/scratch.h"

namespace {

// Gives each test a fresh scratch folder, with helpers to write files under it and to run vpk with
// the folder's name made stable in errors.
class VpkStatePaths : public testing::Test {
 protected:
  // ScratchDir joined with a relative path gives the full path as a string.
  std::string path(const std::string& relative) const { return dir_ / relative; }

  void write(const std::string& relative, const std::string& contents) const {
    const std::string full = path(relative);
    // The parent, everything before the last slash, is made first so nested paths such as
    // tree/pdb/kite/files can be written. A failed assertion here returns from this helper only.
    ASSERT_EQ(std::system(("mkdir -p '" + full.substr(0, full.rfind('/')) + "'").c_str()), 0);
    writeFile(full, contents);
  }

  // vpk args..., with the scratch directory's name written DIR in its errors.
  RunResult vpk(std::vector<std::string> args) const {
    args.insert(args.begin(), vpkBinary());
    RunResult r = runProgram(args);
    // Every occurrence is replaced. Each search starts over from the front, and since DIR cannot
    // contain the path, the loop ends.
    for (size_t at; (at = r.err.find(dir_.path())) != std::string::npos;)
      r.err.replace(at, dir_.path().size(), "DIR");
    return r;
  }

  ScratchDir dir_;
};

}  // namespace

TEST_F(VpkStatePaths, BuildRefusesAPathInTheInstallersOrTheUpdatersState) {
  write("src", "bytes");
  // Fixtures for the files: cases. Mapped under var, this tree lands in var/pdb, and the boot tree
  // holds a staged installer file that can be mapped to the root or under boot/.
  write("tree/pdb/kite/files", "flash/bin/kite\n");
  write("boot/.installer/staged/tmpAbC123", "staged");
  // Relative and absolute payload paths are both judged where they land under /flash, and a
  // hardware class of 2 instead of any does not change the verdict.
  struct Case {
    const char* lines;  // the payload lines of the description (line 3 on)
    const char* error;  // after "vpk: DIR/x.desc:"
  } cases[] = {
      {"file: any 0644 .installer/journal src\n",
       "3: path in package \".installer/journal\" cannot be used: it lies in /flash/.installer/, "
       "the installer's own folder (the installer refuses it)\n"},
      {"file: 2 0644 /var/updater/INDEX src\n",
       "3: path in package \"/var/updater/INDEX\" cannot be used: it lies in /flash/var/updater/, "
       "the updater's own folder (the installer refuses it)\n"},
      {"file: any 0644 postlog src\n",
       "3: path in package \"postlog\" cannot be used: it lies in /flash/postlog, the post-install "
       "log (the installer refuses it)\n"},
      {"file: any 0644 UPGRADED src\n",
       "3: path in package \"UPGRADED\" cannot be used: it lies in /flash/UPGRADED, a marker the "
       "installer leaves (the installer refuses it)\n"},
      {"file: any 0644 bootimage src\n",
       "3: path in package \"bootimage\" cannot be used: it lies in /flash/bootimage, the boot "
       "image (the installer refuses it)\n"},
      {"files: tree var\n",
       "3: path in package \"var/pdb/kite/files\" of DIR/tree/pdb/kite/files cannot be used: it "
       "lies in /flash/var/pdb/, the package database (the installer refuses it)\n"},
      {"files: boot /\n",
       "3: path in package \"/.installer/staged/tmpAbC123\" of DIR/boot/.installer/staged/tmpAbC123 "
       "cannot be used: it lies in /flash/.installer/, the installer's own folder (the installer "
       "refuses it)\n"},
      {"files: boot boot\n",
       "3: path in package \"boot/.installer/staged/tmpAbC123\" of "
       "DIR/boot/.installer/staged/tmpAbC123 cannot be used: it lies in "
       "/flash/boot/.installer/, the installer's own folder on the boot partition (the installer "
       "refuses it)\n"},
      {"files: tree .installer\n",
       "3: path in package \".installer\" cannot be used: it lies in /flash/.installer/, the "
       "installer's own folder (the installer refuses it)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    write("x.desc", std::string("name: x\nversion: 7.1\n") + c.lines);
    RunResult r = vpk({"build", path("x.desc"), "-o", path("x.vpk")});
    // A refused path is a description error with status 2, and no package is written.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("vpk: DIR/x.desc:") + c.error);
    EXPECT_FALSE(pathExists(path("x.vpk")));
  }
}

TEST_F(VpkStatePaths, PathsBesideTheStateBuildAndABundleMemberIsRefused) {
  write("src", "bytes");
  write("near.desc",
        "name: near\nversion: 7.1\n"
        "file: any 0644 var/pdbx/a src\nfile: any 0644 .installerx src\n"
        "file: any 0644 x/near/.installer/journal src\nfile: any 0644 etc/updater.conf src\n");
  RunResult near = vpk({"build", path("near.desc"), "-o", path("near.vpk")});
  EXPECT_EQ(near.status, 0) << near.err;

  write("m.desc", "name: m\nversion: 7.1\nfile: any 0644 var/updater/INDEX.http src\n");
  write("b.desc", "name: b\nversion: 7.1\nimage-only: yes\nmember: near.desc\nmember: m.desc\n");
  RunResult r = vpk({"bundle", path("b.desc"), "-o", path("b.vpk")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "vpk: DIR/m.desc:3: path in package \"var/updater/INDEX.http\" cannot be used: it lies in "
            "/flash/var/updater/, the updater's own folder (the installer refuses it)\n");
  EXPECT_FALSE(pathExists(path("b.vpk")));
}
