// The package tool run as a program: packages and bundles it builds are read
// by the installer's own reader, header parser, payload extraction and
// discovery; inspect and verify describe and judge them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "install/extract.h"
#include "model/package.h"
#include "package/discovery.h"
#include "package/format.h"
#include "package/header.h"
#include "package/reader.h"
#include "stage/manifest.h"
#include "support/describe_package.h"
#include "support/fake_root.h"
#include "support/golden.h"
#include "support/hardware.h"
#include "support/in_root.h"
#include "support/scratch.h"
#include "ui/console.h"
#include "vpk/writer.h"

#include <nlohmann/json.hpp>

namespace {

// A description touching every field. The # line is skipped and files: root packs the root tree.
// Two file: lines pack the same source for hardware classes 2 and 3, so on a class 2 machine one
// of them stays out while inspect counts five payload entries.
const char kKiteDescription[] =
    "# kite, a complete package\n"
    "name: kite\n"
    "version: 7.1beta3\n"
    "build-time: 2021-06-01 12:00:00\n"
    "flags: boot-image\n"
    "text24: twenty-four\n"
    "architecture: powerpc\n"
    "text2: two\n"
    "note: flies high\n"
    "depends: system >= 7.0 <= 7.9\n"
    "depends: wind\n"
    "provides: gust = 7.1 priority 5\n"
    "conflicts: anchor <= 6.49.9\n"
    "files: root\n"
    "file: 2 0600 /var/state files/state\n"
    "file: 3 0644 var/other files/state\n";

// SetUp gives the root tree three files with distinct modes, 0755, 0640 and an empty 0644 file,
// which the install and extract tests expect back unchanged.
class Vpk : public testing::Test {
 protected:
  void SetUp() override {
    write("root/bin/kite", "#!/bin/sh\necho kite\n", 0755);
    write("root/etc/kite.conf", "height=3\n", 0640);
    write("root/lib/empty", "", 0644);
    write("files/state", "state data", 0644);
    write("kite.desc", kKiteDescription);
  }

  std::string path(const std::string& relative) const { return dir_ / relative; }

  // chmod runs after writing so the package picks up the mode asked for, not the one the umask
  // leaves; its result is not checked.
  void write(const std::string& relative, const std::string& contents, unsigned mode = 0644) const {
    std::string full = path(relative);
    std::string parent = full.substr(0, full.rfind('/'));
    std::string command = "mkdir -p '" + parent + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    writeFile(full, contents);
    chmod(full.c_str(), mode);
  }

  // Runs vpk with no environment changes; tests that need SOURCE_DATE_EPOCH call runProgram
  // themselves.
  RunResult vpk(std::vector<std::string> args) const {
    args.insert(args.begin(), vpkBinary());
    return runProgram(args);
  }

  // Builds and expects success.
  void build(const std::string& description, const std::string& output,
             const std::string& command = "build") const {
    RunResult r = vpk({command, path(description), "-o", path(output)});
    // Fatal assertions in this helper end only the helper, not the calling test.
    ASSERT_EQ(r.status, 0) << r.err;
    // Warnings only (the fixtures show things that surprise on purpose).
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
      ASSERT_EQ(line.rfind("vpk: warning: ", 0), 0u) << line;
    ASSERT_EQ(r.out, "");
  }

  // Output of inspect with the scratch directory's name taken out.
  std::string inspect(const std::string& file) const {
    // A failing inspect is reported, but its output is still returned and compared.
    RunResult r = vpk({"inspect", path(file)});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = r.out;
    // The scratch path is swapped for DIR everywhere so golden files and expected strings stay the
    // same between runs.
    for (size_t at; (at = out.find(dir_.path())) != std::string::npos;)
      out.replace(at, dir_.path().size(), "DIR");
    return out;
  }

  ScratchDir dir_;
};

// The part types of a file in order, as a plain reader meets them.
std::string partTypes(const std::string& file) {
  // Every type from 0 to 31 is wanted, so the reader reports each part in file order. next()
  // returns -1 at the end, giving a string such as "magic N: 25 1 4 9".
  std::ifstream in(file, std::ios::binary);
  PackageReader reader(in, false);
  for (uint32_t t = 0; t < 32; ++t) reader.addWanted(t);
  std::string types = "magic " + std::to_string(reader.magic()) + ":";
  while (reader.next() != -1) types += " " + std::to_string(reader.currentType());
  return types;
}

}  // namespace

// Builds kite, then runs the installer's own header reader, payload extraction and mode setting
// inside a FakeRoot. What they produced is printed as one string and compared below.
TEST_F(Vpk, BuiltPackageIsInstalledByTheInstallersOwnCode) {
  build("kite.desc", "kite.vpk");
  std::string file = readFile(path("kite.vpk"));
  FakeRoot root;
  // A machine of hardware class 2: the class 3 entry stays out.
  ScopedHardware machine({0x00200000});
  std::string outcome = callInRoot(root, [&] {
    std::istringstream in(file);
    PackageReader reader(in, true);
    // The reader reports only the types added. 9 is among them so the part after the payload can
    // be shown at the end.
    for (int32_t t : {1, 18, 20, 16, 3, 19, 17, 21, 4, 9}) reader.addWanted(static_cast<uint32_t>(t));
    // The first next() moves onto the first wanted part, from which readPackageHeader then reads.
    reader.next();
    Package p;
    if (!readPackageHeader(p, reader)) return std::string("header refused");
    std::ostringstream text;
    text << describePackage(p) << "flags: " << p.flags << " architecture: " << p.architecture
         << "\n";
    // Once the header is read the reader should stand at the payload; otherwise the description so
    // far is returned as it is.
    if (reader.currentType() != part::Payload) return text.str() + "no payload";
    Manifest manifest;
    Console console;
    // rdbuf(nullptr) sets badbit, so anything extraction prints is dropped. Putting the old buffer
    // back through rdbuf clears that state again.
    std::streambuf* out = std::cout.rdbuf(nullptr);
    PendingModes modes;
    // applyModes runs only if extraction succeeded; the modes wait in PendingModes until then.
    bool ok = extractPayload(console, p, manifest, reader, modes) && applyModes(modes);
    std::cout.rdbuf(out);
    text << (ok ? "extracted" : "extraction failed") << "\n";
    for (const std::string& f : p.files) text << "owns " << f << "\n";
    // The manifest maps each install target to an operation whose source holds the extracted
    // bytes. The stat result is not checked, so a missing source would print mode 0.
    for (const auto& [target, op] : manifest) {
      struct stat st {};
      stat(op.source.c_str(), &st);
      text << target << " " << std::oct << (st.st_mode & 07777) << std::dec << " ["
           << readFile(op.source) << "]\n";
    }
    text << "then part " << reader.next() << "\n";
    return text.str();
  });
  // var/other, the class 3 entry, is neither owned nor extracted. The modes 755, 640, 644 and 600
  // match SetUp and the 0600 file: line.
  EXPECT_EQ(outcome,
            "name: kite\n"
            "version: 117531139 1622548800\n"
            "depends: system 117466624 118056448 0, wind 0 0 0\n"
            "provides: gust 117532160 117532160 5\n"
            "conflicts: anchor 0 103900681 0\n"
            "bundle:  0 0 0\n"
            "isBundle: 0\n"
            "files:\n"
            "disabled: 0 userSet: 0 action: 0\n"
            "flags: 1 architecture: powerpc\n"
            "extracted\n"
            "owns /flash/bin/kite\n"
            "owns /flash/etc/kite.conf\n"
            "owns /flash/lib/empty\n"
            "owns /flash/var/state\n"
            "/flash/bin/kite 755 [#!/bin/sh\necho kite\n]\n"
            "/flash/etc/kite.conf 640 [height=3\n]\n"
            "/flash/lib/empty 644 []\n"
            "/flash/var/state 600 [state data]\n"
            "then part 9\n");
}

// Builds one package and one bundle into out/ and lets the installer's discovery read them back,
// including the member list and the fields of each member.
TEST_F(Vpk, DiscoveryFindsBuiltPackagesAndBundles) {
  write("a.desc", "name: a\nversion: 7.1\nnote: member a\nfile: any 0644 a.txt files/state\n");
  write("b.desc", "name: b\nversion: 7.1.2\ndepends: a >= 7.1\nimage-only: yes\n");
  write("bundle.desc",
        "name: corvidax\nversion: 7.1\nbuild-time: 1000\nmember-list: b\nmember: a.desc\n"
        "member: b.desc\n");
  // Writing out/.keep only serves to create the folder.
  write("out/.keep", "");
  build("kite.desc", "out/kite.vpk");
  build("bundle.desc", "out/corvidax.vpk", "bundle");
  std::vector<std::unique_ptr<PackageFile>> found;
  Console console;
  discoverPackageFiles(console, path("out/"), found);
  ASSERT_EQ(found.size(), 2u);
  // Sorting on isBundle puts the plain package first whatever order discovery returns, since there
  // are just two.
  std::sort(found.begin(), found.end(), [](auto& x, auto& y) { return x->isBundle < y->isBundle; });
  const PackageFile& kite = *found[0];
  EXPECT_EQ(kite.name, "kite");
  EXPECT_EQ(kite.note, "flies high");
  EXPECT_EQ(kite.auxText24, "twenty-four");
  EXPECT_EQ(kite.auxText2, "two");
  EXPECT_FALSE(kite.isBundle);
  const PackageFile& bundle = *found[1];
  EXPECT_EQ(bundle.name, "corvidax");
  EXPECT_TRUE(bundle.isBundle);
  // build-time: 1000 is kept as written, not replaced by the time of the build.
  EXPECT_EQ(bundle.buildTime, 1000u);
  ASSERT_EQ(bundle.members.size(), 2u);
  EXPECT_EQ(bundle.members[0]->name, "a");
  EXPECT_EQ(bundle.members[0]->note, "member a");
  EXPECT_EQ(bundle.members[1]->name, "b");
  EXPECT_EQ(bundle.members[1]->version, 0x07016602u);
  EXPECT_TRUE(bundle.members[1]->imageOnly);
  // a >= 7.1 gives a lower bound only; the zero maximum means none.
  EXPECT_EQ(describeRecords(bundle.members[1]->depends), "a 117532160 0 0");
}

TEST_F(Vpk, InspectShowsEveryPartOfAPackage) {
  build("kite.desc", "kite.vpk");
  // The listing, with the scratch path as DIR, must match the golden file byte for byte.
  expectGolden("vpk/inspect_package.txt", inspect("kite.vpk"));
}

// Builds the container with the writer directly, so one byte can be flipped after zlib has written
// it.
TEST_F(Vpk, InspectTellsADamagedPayloadStream) {
  vpk::PackageRecipe recipe;
  recipe.name = "kite";
  recipe.version = 0x07016600;
  vpk::PayloadEntry entry;
  entry.name = "bin/kite";
  entry.data = "data";
  recipe.payload = std::vector<vpk::PayloadEntry>{entry};
  vpk::Container c = vpk::packageContainer(recipe, {});
  c.find(part::Payload)->data.back() ^= 0x01;  // the Adler-32
  writeFile(path("kite.vpk"), vpk::serialise(c));
  // The entry itself still decodes, so inspect names it and then reports the stream broken after
  // entry 1.
  EXPECT_NE(inspect("kite.vpk").find("bin/kite\n    broken: the zlib stream is damaged after entry 1\n"),
            std::string::npos)
      << inspect("kite.vpk");
}

TEST_F(Vpk, InspectShowsABundleAndItsMembers) {
  // The first byte is NUL, so the length 7 is given; built from a plain C string it would be
  // empty.
  write("bulk.bin", std::string("\x00\x01image", 7));
  write("a.desc",
        "name: a\nversion: 7.1\nbuild-time: 0\narchitecture: arm\nfile: any 0644 a.txt files/state\n");
  // Paths in a description are relative to its own folder, hence ../bulk.bin from sub/.
  write("sub/b.desc",
        "name: b\nversion: 7.1rc2\nbuild-time: 0\narchitecture: arm\nbulk-data: ../bulk.bin\n"
        "signature: legacy\n");
  write("bundle.desc",
        "name: corvidax\nversion: 7.1\nbuild-time: 1000\narchitecture: arm\n"
        "member-list: b\nmember: a.desc\nmember: sub/b.desc\n");
  // The bundle mixes a member with files and one with bulk data and only a legacy signature.
  build("bundle.desc", "corvidax.vpk", "bundle");
  expectGolden("vpk/inspect_bundle.txt", inspect("corvidax.vpk"));
}

// Each case shows which parts a description field adds or drops. sha1 drops part 25, signature:
// none drops 9, and unrecorded with image-only changes the magic and adds 21.
TEST_F(Vpk, DescriptionChoosesDigestSignatureAndMagic) {
  const std::string head = "name: x\nversion: 7.1\nfile: any 0644 f files/state\n";
  struct Case {
    const char* lines;
    const char* types;
  } cases[] = {
      {"", "magic 3134255390: 25 1 4 9"},
      {"digest: sha1\n", "magic 3134255390: 1 4 9"},
      {"signature: none\n", "magic 3134255390: 25 1 4"},
      {"unrecorded: yes\nimage-only: yes\n", "magic 2702184443: 25 1 21 4 9"},
  };
  for (const Case& c : cases) {
    write("x.desc", head + c.lines);
    build("x.desc", "x.vpk");
    EXPECT_EQ(partTypes(path("x.vpk")), c.types) << c.lines;
  }
  // The signature part's size says which signatures it carries.
  write("x.desc", head + "signature: legacy\n");
  build("x.desc", "x.vpk");
  std::ifstream in(path("x.vpk"), std::ios::binary);
  PackageReader reader(in, false);
  reader.addWanted(part::Signature);
  // remaining() right after next() is the whole size of the signature part.
  ASSERT_EQ(reader.next(), part::Signature);
  EXPECT_EQ(reader.remaining(), kLegacySignatureSize);
}

// Description errors exit 2, while files that are missing or of the wrong kind exit 1; in each
// case no package is written.
TEST_F(Vpk, BadDescriptionsExitWithTwoAndMissingFilesWithOne) {
  write("dir/x", "");
  write("link-target", "");
  // The link is only made further down, before the files: dir case; until then dir holds just a
  // regular file.
  std::string linkCommand = "ln -s ../link-target '" + path("dir/link") + "'";
  struct Case {
    const char* description;
    int status;
    const char* error;  // after "vpk: DIR/x.desc"
  } cases[] = {
      {"name: x\n", 2, ": the description has no version\n"},
      {"name: x\nversion: 7.1\nfile: any 0644 state files/state\nfiles: files\n", 2,
       ":4: the package holds state twice (lines 3 and 4)\n"},
      {"name: x\nversion: 7.1\nfile: any 0644 /a files/state\nfile: 1 0644 a files/state\n", 2,
       ":4: the package holds a twice (lines 3 and 4)\n"},
      {"name: x\nversion: 7.1\nfiles: files\n\nfiles: files\n", 2,
       ":5: the package holds state twice (lines 3 and 5)\n"},
      // A file the description names is missing or of the wrong kind: the
      // line that names it.
      {"name: x\nversion: 7.1\nfile: any 0644 a missing\n", 1,
       ":3: cannot find DIR/missing: No such file or directory\n"},
      {"name: x\nversion: 7.1\nfile: any 0644 a dir\n", 1, ":3: DIR/dir is not a regular file\n"},
      {"name: x\nversion: 7.1\n\nfiles: files/state\n", 1, ":4: DIR/files/state is not a directory\n"},
      {"name: x\nversion: 7.1\nbulk-data: nothing\n", 1,
       ":3: cannot find DIR/nothing: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    write("x.desc", c.description);
    RunResult r = vpk({"build", path("x.desc"), "-o", path("x.vpk")});
    std::string err = r.err;
    for (size_t at; (at = err.find(dir_.path())) != std::string::npos;)
      err.replace(at, dir_.path().size(), "DIR");
    EXPECT_EQ(r.status, c.status) << c.description;
    EXPECT_EQ(err, std::string("vpk: DIR/x.desc") + c.error);
    EXPECT_FALSE(pathExists(path("x.vpk")));
  }
  // A description that cannot be opened is reported without a line number.
  RunResult missing = vpk({"build", path("missing.desc"), "-o", path("x.vpk")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "vpk: cannot open " + path("missing.desc") + ": No such file or directory\n");
  write("b.desc", "name: b\nversion: 7.1\n\nmember: gone.desc\n");
  RunResult gone = vpk({"bundle", path("b.desc"), "-o", path("b.vpk")});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "vpk: " + path("b.desc") + ":4: cannot open " + path("gone.desc") +
                          ": No such file or directory\n");
  // A file in a "files:" tree whose name the installer would refuse.
  write("tree/a\x7f" "b", "");
  write("x.desc", "name: x\nversion: 7.1\nfiles: tree\n");
  RunResult control = vpk({"build", path("x.desc"), "-o", path("x.vpk")});
  EXPECT_EQ(control.status, 2);
  EXPECT_EQ(control.err, "vpk: " + path("x.desc") + ":3: path in package \"a\x7f" "b\" of " +
                             path("tree/a\x7f" "b") + " cannot be used: it holds a control character\n");

  // The output may not be one of the inputs: it would be replaced while read.
  for (const char* input : {"kite.desc", "files/state", "root/bin/kite"}) {
    std::string before = readFile(path(input));
    RunResult r = vpk({"build", path("kite.desc"), "-o", path(input)});
    EXPECT_EQ(r.status, 2) << input;
    EXPECT_EQ(r.err, "vpk: -o " + path(input) + " is an input of the build (" + path(input) + ")\n");
    EXPECT_EQ(readFile(path(input)), before);
  }
  // The signing key counts as an input too.
  RunResult key = vpk({"build", path("kite.desc"), "-o", SOURCE_DIR "/keys/dev.key", "--key",
                       SOURCE_DIR "/keys/dev.key"});
  EXPECT_EQ(key.status, 2);
  EXPECT_NE(key.err.find("is an input of the build"), std::string::npos) << key.err;

  // A symbolic link inside a files: tree is not packed; it exits 1, like a file of the wrong kind.
  ASSERT_EQ(std::system(linkCommand.c_str()), 0);
  write("x.desc", "name: x\nversion: 7.1\nfiles: dir\n");
  RunResult link = vpk({"build", path("x.desc"), "-o", path("x.vpk")});
  EXPECT_EQ(link.status, 1);
  EXPECT_NE(link.err.find("dir/link: only regular files and directories can be packed"),
            std::string::npos)
      << link.err;

  // A member description is checked like any other; a bundle's members share
  // its digest and magic.
  write("m.desc", "name: m\nversion: 7.1\ndigest: sha1\n");
  write("b.desc", "name: b\nversion: 7.1\nmember: m.desc\n");
  RunResult member = vpk({"bundle", path("b.desc"), "-o", path("b.vpk")});
  EXPECT_EQ(member.status, 2);
  EXPECT_NE(member.err.find("m.desc: a member's digest is the bundle's"), std::string::npos)
      << member.err;

  // Missing or repeated arguments, unknown commands and stray words all exit 2, with nothing on
  // stdout and a message on stderr.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"frobnicate"},
                                             {"build", path("kite.desc")},
                                             {"build", path("kite.desc"), "-o"},
                                             {"build", path("kite.desc"), "-o", "a", "-o", "b"},
                                             {"build", path("kite.desc"), "extra", "-o", "a"},
                                             {"inspect", "a.vpk", "--secure"},
                                             {"verify"},
                                             {"keys", "extra"}}) {
    RunResult r = vpk(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
}

// The scratch file is made in the output's folder first, so a missing folder fails there with
// status 1.
TEST_F(Vpk, FailuresToWriteExitWithStatusOneAndLeaveNothing) {
  RunResult r = vpk({"build", path("kite.desc"), "-o", path("nowhere/kite.vpk")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vpk: cannot create a scratch file in " + path("nowhere")), std::string::npos)
      << r.err;
  RunResult missing = vpk({"inspect", path("nothing.vpk")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "vpk: cannot open " + path("nothing.vpk") + ": No such file or directory\n");
  // A file without the package magic is refused by inspect with status 1.
  RunResult notPackage = vpk({"inspect", path("kite.desc")});
  EXPECT_EQ(notPackage.status, 1);
  EXPECT_EQ(notPackage.err, "vpk: " + path("kite.desc") + " is not a package file\n");
}

// Each description is built and then verified, with or without --secure. Verdicts go to stdout
// with stderr empty: status 0 for accepted, 1 for refused. Legacy signatures pass only for some
// versions and names, and never with --secure.
TEST_F(Vpk, VerifyAcceptsExactlyWhatTheInstallerAccepts) {
  struct Case {
    const char* lines;   // the description
    bool secure;
    int status;
    const char* out;
  } cases[] = {
      {"name: kite\nversion: 7.2\n", false, 0, "kite-7.2: accepted: EdDSA signature valid\n"},
      {"name: kite\nversion: 7.2\n", true, 0, "kite-7.2: accepted: EdDSA signature valid\n"},
      {"name: kite\nversion: 7.2\ndigest: sha1\n", false, 0,
       "kite-7.2: accepted: EdDSA signature valid\n"},
      {"name: kite\nversion: 7.1beta3\nsignature: legacy\n", false, 0,
       "kite-7.1beta3: accepted: legacy signature valid\n"},
      {"name: kite\nversion: 6.46.8\nsignature: legacy\ndigest: sha1\n", false, 0,
       "kite-6.46.8: accepted: legacy signature valid\n"},
      {"name: kite\nversion: 7.1beta3\nsignature: legacy\n", true, 1,
       "kite-7.1beta3: refused: legacy signature valid but not accepted on a secure system\n"},
      {"name: kite\nversion: 7.1rc1\nsignature: legacy\n", false, 1,
       "kite-7.1rc1: refused: legacy signature valid but not accepted for version 7.1rc1\n"},
      {"name: branding\nversion: 7.2\nsignature: legacy\n", false, 0,
       "branding-7.2: accepted: legacy signature valid\n"},
      {"name: kite\nversion: 7.2\nsignature: none\n", false, 1,
       "kite-7.2: refused: no signature part\n"},
  };
  for (const Case& c : cases) {
    // Every case gets a file line, so the package has a payload.
    write("x.desc", std::string(c.lines) + "file: any 0644 f files/state\n");
    build("x.desc", "x.vpk");
    std::vector<std::string> args = {"verify", path("x.vpk")};
    if (c.secure) args.push_back("--secure");
    RunResult r = vpk(args);
    EXPECT_EQ(r.status, c.status) << c.lines;
    EXPECT_EQ(r.out, c.out) << c.lines;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Vpk, VerifyRefusesATamperedByteInThatPackageOnly) {
  build("kite.desc", "kite.vpk");
  std::string good = readFile(path("kite.vpk"));
  // A byte of the payload data, just before the signature part.
  std::string bad = good;
  // The signature part is last. Stepping back over its data, its header and 5 more bytes lands
  // inside the payload, which verify names as part 10 at offset 263.
  bad[bad.size() - kFullSignatureSize - kPartHeaderSize - 5] ^= 0x01;
  writeFile(path("bad.vpk"), bad);
  RunResult r = vpk({"verify", path("bad.vpk")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "kite-7.1beta3: refused: damaged: digest mismatch in part 10 (payload at offset 263)\n");
  // The listing of the good file shows a part at offset 263, so verify's offset matches inspect's.
  EXPECT_NE(inspect("kite.vpk").find("\n         263     4        "), std::string::npos)
      << "part 10 of the listing";
  // A byte of each signature: the parts are as signed.
  std::string signature = good;
  // The reported offset, the file size minus the signature data and one part header, is where the
  // signature part begins.
  signature[signature.size() - kFullSignatureSize + 25] ^= 0x01;
  signature[signature.size() - 10] ^= 0x01;
  writeFile(path("sig.vpk"), signature);
  EXPECT_EQ(vpk({"verify", path("sig.vpk")}).out,
            "kite-7.1beta3: refused: damaged: the signature itself, in part 11 (signature at offset " +
                std::to_string(good.size() - kFullSignatureSize - kPartHeaderSize) + ")\n");
  // Two parts changed: the check cannot tell which.
  std::string twice = bad;
  // With the payload byte from bad also changed, two parts mismatch and verify cannot name one.
  twice[kFileHeaderSize + 2 * kPartHeaderSize + 20] ^= 0x01;  // the build time in the header part
  writeFile(path("twice.vpk"), twice);
  EXPECT_EQ(vpk({"verify", path("twice.vpk")}).out,
            "kite-7.1beta3: refused: damaged: digest mismatch in more than one part\n");
  // Cut in its payload: the bytes that are missing refuse it.
  writeFile(path("cut.vpk"), good.substr(0, 292));
  RunResult cut = vpk({"verify", path("cut.vpk")});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.out, "kite-7.1beta3: refused: cut: 292 of " + std::to_string(good.size()) + " bytes\n");
  // The length field of the file header is not signed.
  std::string length = good;
  // Byte 4 lies in the file header's length field; flipping it leaves verify accepting.
  length[4] ^= 0x01;
  writeFile(path("length.vpk"), length);
  EXPECT_EQ(vpk({"verify", path("length.vpk")}).status, 0);

  // In a bundle, each member's signature covers that member alone.
  write("a.desc", "name: a\nversion: 7.2\nnote: aaaa\n");
  write("b.desc", "name: b\nversion: 7.2\nnote: bbbb\n");
  write("bundle.desc", "name: r\nversion: 7.2\nmember: a.desc\nmember: b.desc\n");
  build("bundle.desc", "r.vpk", "bundle");
  std::string bundle = readFile(path("r.vpk"));
  // Only b's note changes, so a stays accepted and only b is refused.
  bundle[bundle.find("bbbb")] = 'B';
  writeFile(path("r.vpk"), bundle);
  RunResult members = vpk({"verify", path("r.vpk")});
  EXPECT_EQ(members.status, 1);
  EXPECT_EQ(members.out,
            "a-7.2: accepted: EdDSA signature valid\n"
            "b-7.2: refused: damaged: digest mismatch in part 7 (note at offset 288)\n");
}

TEST_F(Vpk, VerifyRefusesFilesWithoutAPackage) {
  write("empty.desc", "name: r\nversion: 7.2\nmember: m.desc\n");
  write("m.desc", "name: m\nversion: 7.2\n");
  build("empty.desc", "r.vpk", "bundle");
  // Cut the file right after the digest selector and the bundle header part.
  std::string whole = readFile(path("r.vpk"));
  // Cut so that only the file header, the digest selector and the bundle header part remain.
  // inspect still shows the bundle header, while verify finds no package and exits 1.
  writeFile(path("cut.vpk"), whole.substr(0, kFileHeaderSize + 2 * kPartHeaderSize + 36));
  RunResult layout = vpk({"inspect", path("cut.vpk")});
  EXPECT_NE(layout.out.find("bundle header\nbundle\n  name: \"r\"\n"), std::string::npos) << layout.out;
  RunResult r = vpk({"verify", path("cut.vpk")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, path("cut.vpk") + ": no package in the file\n");
  // A package whose header the installer refuses is refused, and named
  // safely.
  vpk::PackageRecipe recipe;
  // The writer builds a name vpk build would refuse, and verify prints it quoted.
  recipe.name = "a b";
  recipe.version = 0x07016600;
  writeFile(path("badname.vpk"), vpk::serialise(vpk::packageContainer(recipe, {})));
  RunResult badName = vpk({"verify", path("badname.vpk")});
  EXPECT_EQ(badName.status, 1);
  EXPECT_EQ(badName.out, "\"a b\"-7.1: refused: a name in its header cannot be used\n");

  RunResult notPackage = vpk({"verify", path("kite.desc")});
  EXPECT_EQ(notPackage.status, 1);
  // A description is not a package file; that goes to stderr rather than into a verdict.
  EXPECT_EQ(notPackage.err, "vpk: " + path("kite.desc") + " is not a package file\n");
}

// keygen writes a secret .key with mode 0600 and a public .pub, then prints the key ID. Packages
// signed with it are accepted only when its .pub is named with --trust.
TEST_F(Vpk, GeneratedKeysSignAndAreTrustedOnlyWhereNamed) {
  RunResult keygen = vpk({"keygen", path("mine")});
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  const size_t idAt = keygen.out.find("key ID: ");
  ASSERT_NE(idAt, std::string::npos) << keygen.out;
  // The ID is the 16 characters after "key ID: ", whose 8 characters are skipped from idAt.
  const std::string id = keygen.out.substr(idAt + 8, 16);
  EXPECT_EQ(keygen.out, "wrote " + path("mine.key") + ": the signing key; keep it secret (vpk build --key " +
                            path("mine.key") + " signs with it)\nwrote " + path("mine.pub") +
                            ": the trust file, public (an installer configured with -DINSTALLER_TRUST_FILE=" +
                            path("mine.pub") + " accepts what the key signs)\nkey ID: " + id + "\n");
  struct stat st {};
  ASSERT_EQ(stat(path("mine.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(pathExists(path("mine.pub")));
  // A second keygen to the same name exits 1.
  EXPECT_EQ(vpk({"keygen", path("mine")}).status, 1) << "keys are never replaced";

  RunResult r = vpk({"build", path("kite.desc"), "-o", path("kite.vpk"), "--key", path("mine.key")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Without --trust, verify uses dev.pub, the same as naming it; both refuse the foreign key and
  // show its ID.
  EXPECT_EQ(vpk({"verify", path("kite.vpk")}).out,
            "kite-7.1beta3: refused: not signed by a key in " + sourceDir() +
                "/keys/dev.pub (signed by key ID " + id + ")\n");
  EXPECT_EQ(vpk({"verify", path("kite.vpk"), "--trust", sourceDir() + "/keys/dev.pub"}).out,
            "kite-7.1beta3: refused: not signed by a key in " + sourceDir() +
                "/keys/dev.pub (signed by key ID " + id + ")\n");
  RunResult trusted = vpk({"verify", path("kite.vpk"), "--trust", path("mine.pub")});
  EXPECT_EQ(trusted.status, 0);
  EXPECT_EQ(trusted.out, "kite-7.1beta3: accepted: EdDSA signature valid\n");
  RunResult inspected = vpk({"inspect", "--trust", path("mine.pub"), path("kite.vpk")});
  // With both signature kinds the part is 132 bytes.
  EXPECT_NE(inspected.out.find("signature: 132 bytes (legacy + EdDSA), accepted: EdDSA signature valid\n"),
            std::string::npos)
      << inspected.out;

  // Unusable key and trust files are argument errors.
  write("junk", "not a key\n");
  EXPECT_EQ(vpk({"build", path("kite.desc"), "-o", path("k.vpk"), "--key", path("junk")}).status, 2);
  EXPECT_EQ(vpk({"build", path("kite.desc"), "-o", path("k.vpk"), "--key", path("none")}).status, 2);
  EXPECT_FALSE(pathExists(path("k.vpk")));
  EXPECT_EQ(vpk({"verify", path("kite.vpk"), "--trust", path("junk")}).status, 2);
  EXPECT_EQ(vpk({"inspect", path("kite.vpk"), "--trust", path("none")}).status, 2);
  // A package without a signature needs no key at all.
  write("x.desc", "name: x\nversion: 7.2\nsignature: none\n");
  // signature: none never reads the key, so a missing --key file does not matter.
  EXPECT_EQ(vpk({"build", path("x.desc"), "-o", path("x.vpk"), "--key", path("none")}).status, 0);
}

// For each case, verify's exit status must equal the installer's in a fresh FakeRoot, and the
// package's file exists only when both accept.
TEST_F(Vpk, VerifyAndTheInstallerAgree) {
  struct Case {
    const char* lines;
    bool secure;
    bool tamper;
  } cases[] = {
      {"version: 7.2\n", false, false},
      {"version: 7.2\n", true, false},
      {"version: 7.2\n", false, true},
      {"version: 7.1beta3\nsignature: legacy\n", false, false},
      {"version: 7.1beta3\nsignature: legacy\n", true, false},
      {"version: 7.1rc1\nsignature: legacy\n", false, false},
      {"version: 7.2\nsignature: none\n", false, false},
  };
  int accepted = 0;
  for (const Case& c : cases) {
    write("x.desc", std::string("name: kite\n") + c.lines + "files: root\n");
    build("x.desc", "x.vpk");
    std::string file = readFile(path("x.vpk"));
    // The same offset as in the tamper test, inside the payload.
    if (c.tamper) file[file.size() - kFullSignatureSize - kPartHeaderSize - 5] ^= 0x01;
    writeFile(path("x.vpk"), file);
    std::vector<std::string> args = {"verify", path("x.vpk")};
    if (c.secure) args.push_back("--secure");
    int verdict = vpk(args).status;

    FakeRoot root;
    root.makeDir("/flash/var/pdb");
    // /ram/SECURE makes the installer act as a secure system, matching --secure.
    if (c.secure) root.write("/ram/SECURE", "");
    // The package bytes go to the installer run with - as its argument.
    RunResult installed = root.run({"-"}, {}, file);
    EXPECT_EQ(installed.status, verdict) << c.lines << (c.secure ? "secure" : "") << installed.out;
    EXPECT_EQ(root.exists("/flash/bin/kite"), verdict == 0) << c.lines;
    accepted += verdict == 0;
  }
  // Three cases pass: 7.2 with and without --secure, and the legacy 7.1beta3 without it.
  EXPECT_EQ(accepted, 3);
}

// keys and --version print the same report of the compiled-in key and trust file.
TEST_F(Vpk, KeysNamesTheSigningKeyAndTrustOfThisBuild) {
  RunResult r = vpk({"keys"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "signing key: " SOURCE_DIR "/keys/dev.key (build and bundle sign with it unless "
                   "--key names another)\n"
                   "trust file:  " SOURCE_DIR "/keys/dev.pub (compiled into this vpk and the "
                   "installer of the same build)\n"
                   "the signing key belongs to the trust file\n"
                   "key ID: 8476d978b655b0b9\n");
  EXPECT_EQ(vpk({"--version"}).out, r.out);
  // A trust file where the signing key belongs is named as one.
  RunResult pub = vpk({"build", path("kite.desc"), "-o", path("k.vpk"), "--key", SOURCE_DIR "/keys/dev.pub"});
  EXPECT_EQ(pub.status, 2);
  EXPECT_EQ(pub.err, "vpk: " SOURCE_DIR "/keys/dev.pub: a trust file (public keys only), not a "
                     "signing key: give the .key file of its key set\n");
}

// Extracting a bundle writes every member's files into one folder, replacing what is there. Modes
// come from the package, but set-id bits are dropped unless --keep-modes is given.
TEST_F(Vpk, ExtractWritesEveryMembersFilesWithTheirModes) {
  write("a.desc", "name: a\nversion: 7.1\nfiles: root\nfile: 2 0600 /var/state files/state\n");
  write("b.desc", "name: b\nversion: 7.1\nfile: any 4755 bin/b files/state\n");
  write("bundle.desc", "name: r\nversion: 7.1\nimage-only: yes\nmember: a.desc\nmember: b.desc\n");
  build("bundle.desc", "r.vpk", "bundle");
  // An existing file with other contents and mode 0600 must be replaced.
  write("out/bin/kite", "old contents", 0600);
  RunResult r = vpk({"extract", path("r.vpk"), path("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  std::string listing;
  for (const char* file : {"bin/kite", "etc/kite.conf", "lib/empty", "var/state", "bin/b"}) {
    struct stat st {};
    ASSERT_EQ(stat(path(std::string("out/") + file).c_str(), &st), 0) << file;
    char mode[8];
    // %04o prints the 12 mode bits in four digits, which with the NUL fit in mode[8].
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    listing += std::string(mode) + " " + file + " [" + readFile(path(std::string("out/") + file)) + "]\n";
  }
  EXPECT_EQ(listing,
            "0755 bin/kite [#!/bin/sh\necho kite\n]\n"
            "0640 etc/kite.conf [height=3\n]\n"
            "0644 lib/empty []\n"
            "0600 var/state [state data]\n"
            "0755 bin/b [state data]\n")
      << "no set-id bit unless asked for";
  // --keep-modes keeps the set-user-ID bit, giving 04755.
  ASSERT_EQ(vpk({"extract", path("r.vpk"), path("kept"), "--keep-modes"}).status, 0);
  struct stat st {};
  ASSERT_EQ(stat(path("kept/bin/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
}

TEST_F(Vpk, ExtractRefusesUnsafeNamesAndBrokenPayloadsAndFollowsNoLink) {
  // Names vpk build never writes, made with the writer.
  for (const char* name : {"../escape", "a/../../escape", "a/./b", "a//b", "dir/"}) {
    vpk::PackageRecipe recipe;
    recipe.name = "evil";
    recipe.version = 0x07016600;
    recipe.payload = std::vector<vpk::PayloadEntry>{{0x81A4, 0, "ok", "fine", {}},
                                                    {0x81A4, 0, name, "bad", {}}};
    writeFile(path("evil.vpk"), vpk::serialise(vpk::packageContainer(recipe, {})));
    RunResult r = vpk({"extract", path("evil.vpk"), path("out")});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err.find("vpk: " + path("evil.vpk") + ": path in package \"" + name + "\" cannot be used: "), 0u)
        << r.err;
    // Even the good first entry is absent afterwards; out is never created.
    EXPECT_FALSE(pathExists(path("out"))) << name << ": nothing is written";
  }
  // A payload cut inside an entry's data: the error names the entry.
  vpk::PackageRecipe cut;
  cut.name = "cut";
  cut.version = 0x07016600;
  cut.payload = std::vector<vpk::PayloadEntry>{{0x81A4, 0, "f", "four", 100}};
  writeFile(path("cut.vpk"), vpk::serialise(vpk::packageContainer(cut, {})));
  RunResult r = vpk({"extract", path("cut.vpk"), path("out")});
  EXPECT_EQ(r.status, 1);
  // The error names the payload, the entry by number and its path.
  EXPECT_EQ(r.err, "vpk: " + path("cut.vpk") + ": payload 1, entry 1 (f): cut inside its data\n");
  // A symbolic link in the way is not followed.
  build("kite.desc", "kite.vpk");
  write("elsewhere/.keep", "");
  write("link/.keep", "");
  ASSERT_EQ(std::system(("rm -rf '" + path("link") + "' && ln -s elsewhere '" + path("link") + "'").c_str()), 0);
  write("out2/.keep", "");
  // out2/bin is a link to elsewhere; extract must refuse to open it rather than write kite through
  // it.
  ASSERT_EQ(std::system(("ln -s ../elsewhere '" + path("out2/bin") + "'").c_str()), 0);
  RunResult linked = vpk({"extract", path("kite.vpk"), path("out2")});
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(linked.err.find("vpk: cannot open " + path("out2/bin") + ": "), 0u) << linked.err;
  EXPECT_FALSE(pathExists(path("elsewhere/kite")));
  // extract needs exactly a package and a folder; any other count exits 2.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"extract", path("kite.vpk")}, {"extract", path("kite.vpk"), "a", "b"}}) {
    EXPECT_EQ(vpk(args).status, 2) << testing::PrintToString(args);
  }
  EXPECT_EQ(vpk({"extract", path("kite.desc"), path("out3")}).err,
            "vpk: " + path("kite.desc") + " is not a package file\n");
}

// inspect --json gives the magic as hex text and versions as strings. The payload count of 5
// includes the class 3 entry, listed with its hardware class.
TEST_F(Vpk, JsonOfInspectAndVerifyForScripts) {
  build("kite.desc", "kite.vpk");
  RunResult r = vpk({"inspect", "--json", path("kite.vpk")});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["magic"], "0xbad0f11e");
  EXPECT_EQ(j["length_matches"], true);
  EXPECT_EQ(j["parts"].size(), 11u);
  ASSERT_EQ(j["packages"].size(), 1u);
  nlohmann::json& p = j["packages"][0];
  EXPECT_EQ(p["name"], "kite");
  EXPECT_EQ(p["version"], "7.1beta3");
  EXPECT_EQ(p["boot_image"], true);
  EXPECT_EQ(p["note"], "flies high");
  EXPECT_EQ(p["depends"][0].dump(), R"({"max":"7.9","min":"7.0","name":"system","priority":0})");
  EXPECT_EQ(p["provides"][0].dump(), R"({"max":"7.1","min":"7.1","name":"gust","priority":5})");
  EXPECT_EQ(p["payload"]["count"], 5);
  EXPECT_EQ(p["payload"]["entries"][4].dump(),
            R"({"hardware_class":3,"installable":true,"mode":"100644","path":"var/other","size":10})");
  EXPECT_EQ(p["signature"]["accepted"], true);
  EXPECT_EQ(p["signature"]["reason"], "EdDSA signature valid");

  // A bundle nests its members; a tampered member is refused alone.
  write("a.desc", "name: a\nversion: 7.2\nnote: aaaa\n");
  write("b.desc", "name: b\nversion: 7.2\nnote: bbbb\n");
  write("bundle.desc", "name: r\nversion: 7.2\nmember-list: b\nmember: a.desc\nmember: b.desc\n");
  build("bundle.desc", "r.vpk", "bundle");
  std::string bundle = readFile(path("r.vpk"));
  // 0xff cannot start a UTF-8 sequence. inspect emits it as U+FFFD, the bytes EF BF BD, so the
  // JSON still parses.
  bundle[bundle.find("bbbb")] = '\xff';  // also not UTF-8
  writeFile(path("r.vpk"), bundle);
  nlohmann::json b = nlohmann::json::parse(vpk({"inspect", "--json", path("r.vpk")}).out);
  ASSERT_EQ(b["packages"].size(), 1u);
  EXPECT_EQ(b["packages"][0]["kind"], "bundle");
  EXPECT_EQ(b["packages"][0]["member_list"][0]["name"], "b");
  ASSERT_EQ(b["packages"][0]["members"].size(), 2u);
  EXPECT_EQ(b["packages"][0]["members"][1]["note"], "\xef\xbf\xbd" "bbb");
  // verify --json accepts the file only if every member is accepted, so b's note change makes the
  // whole file refused.
  RunResult verified = vpk({"verify", "--json", "--secure", path("r.vpk")});
  EXPECT_EQ(verified.status, 1);
  EXPECT_EQ(nlohmann::json::parse(verified.out).dump(),
            R"({"accepted":false,"file":")" + path("r.vpk") +
                R"(","packages":[{"accepted":true,"key_id":"8476d978b655b0b9","name":"a","reason":"EdDSA signature valid","version":"7.2"},)"
                R"x({"accepted":false,"key_id":"8476d978b655b0b9","name":"b","reason":"damaged: digest mismatch in part 8 (note at offset 328)","version":"7.2"}],"secure":true})x");
}

// Bundles may carry no depends, provides or conflicts, and every member's architecture must equal
// the bundle's. With none given it is i386, as the messages show.
TEST_F(Vpk, BundleRefusesWhatTheInstallerNeverInstalls) {
  write("m.desc", "name: m\nversion: 7.1\n");
  write("p.desc", "name: p\nversion: 7.1\narchitecture: powerpc\n");
  struct Case {
    const char* bundle;
    const char* error;  // after "vpk: DIR/b.desc"; empty: built
  } cases[] = {
      {"depends: system\nmember: m.desc\n", ":3: a bundle may not have depends: the installer refuses it\n"},
      {"provides: x\nmember: m.desc\n", ":3: a bundle may not have provides: the installer refuses it\n"},
      {"conflicts: x\nmember: m.desc\n", ":3: a bundle may not have conflicts: the installer refuses it\n"},
      {"architecture: powerpc\nmember: m.desc\n",
       ":4: member m (architecture \"i386\") differs from the bundle's architecture \"powerpc\": the "
       "installer refuses it\n"},
      {"member: m.desc\nmember: p.desc\n",
       ":4: member p (architecture \"powerpc\") differs from the bundle's architecture \"i386\": the "
       "installer refuses it\n"},
      {"architecture: powerpc\nmember: p.desc\n", ""},
      {"architecture: i386\nmember: m.desc\n", ""},
  };
  for (const Case& c : cases) {
    write("b.desc", std::string("name: b\nversion: 7.1\n") + c.bundle);
    RunResult r = vpk({"bundle", path("b.desc"), "-o", path("b.vpk")});
    // An empty error means the bundle must build.
    if (*c.error == '\0') {
      EXPECT_EQ(r.status, 0) << c.bundle << r.err;
    } else {
      EXPECT_EQ(r.status, 2) << c.bundle;
      EXPECT_EQ(r.err, "vpk: " + path("b.desc") + c.error);
    }
  }
}

// Each case is built twice. Plainly it must succeed with exactly the expected warning; with
// --strict any warning becomes an error with status 2 and nothing is written.
TEST_F(Vpk, BuildWarnsAboutWhatWillSurpriseAndStrictRefusesIt) {
  write("files/f", "f");
  write("m.desc", "name: m\nversion: 7.1\nfile: 0 0644 bin/m files/f\n");
  write("n.desc", "name: n\nversion: 7.1\ndepends: m\nfile: 0 0644 bin/n files/f\n");
  struct Case {
    const char* command;
    const char* description;
    const char* warning;  // after "vpk: warning: DIR/"; empty: none
  } cases[] = {
      {"bundle", "name: b\nversion: 7.1\nmember: m.desc\n",
       "b.desc: bundle b is not image-only: it installs, and the next run uninstalls it with its "
       "members (add \"image-only: yes\")\n"},
      {"bundle", "name: b\nversion: 7.1\nimage-only: yes\nmember: n.desc\nmember: m.desc\n",
       "n.desc:3: member n depends on m, which member m provides only after it: the installer "
       "refuses the bundle (list m first)\n"},
      {"bundle", "name: b\nversion: 7.1\nimage-only: yes\nnote: shown\nmember: m.desc\nmember: n.desc\n", ""},
      {"build", "name: b\nversion: 7.1\n", "b.desc: b-7.1 has no files: it installs nothing\n"},
      {"build", "name: b\nversion: 7.1\nimage-only: yes\nnote: shown\n", ""},
      {"build", "name: b\nversion: 7.1\nimage-only: yes\nnote: tab\tbell\a\x1b[31mred caf\xc3\xa9\n",
       "b.desc:4: the note of b-7.1 holds control characters, which the package listing shows "
       "escaped: \"tab\\x09bell\\x07\\x1b[31mred caf\xc3\xa9\"\n"},
      {"build", "name: b\nversion: 7.1\nnote: lost\nfile: 0 0644 bin/b files/f\n",
       "b.desc:3: the note of b-7.1 is never shown: only image-only packages, bundles and members "
       "of image-only bundles show theirs\n"},
      {"build", "name: b\nversion: 7.2\nsignature: legacy\nfile: 0 0644 bin/b files/f\n",
       "b.desc:3: b-7.2 has only a legacy signature, which the installer refuses for this version "
       "(it accepts one for branding and for versions up to 6.46.8, 6.47 to 6.48 and 7.0 to "
       "7.1beta3, never on a secure system)\n"},
      {"build", "name: b\nversion: 7.0\nsignature: legacy\nfile: 0 0644 bin/b files/f\n", ""},
      {"build", "name: b\nversion: 7.1\nsignature: none\nfile: 0 0644 bin/b files/f\n",
       "b.desc:3: b-7.1 has no signature: the installer refuses it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    write("b.desc", c.description);
    // Removing the old output makes pathExists show only this run's result.
    std::remove(path("b.vpk").c_str());
    RunResult r = vpk({c.command, path("b.desc"), "-o", path("b.vpk")});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(pathExists(path("b.vpk")));
    // The warning text starts with the description's name relative to the scratch folder, so
    // path() supplies the folder.
    std::string expected = *c.warning == '\0' ? "" : "vpk: warning: " + path(c.warning);
    EXPECT_EQ(r.err, expected);

    std::remove(path("b.vpk").c_str());
    RunResult strict = vpk({c.command, path("b.desc"), "-o", path("b.vpk"), "--strict"});
    EXPECT_EQ(strict.status, *c.warning == '\0' ? 0 : 2);
    EXPECT_EQ(pathExists(path("b.vpk")), *c.warning == '\0') << "--strict writes nothing";
    if (*c.warning != '\0') {
      // Under --strict the same text is printed as an error, followed by a count of warnings.
      EXPECT_EQ(strict.err, "vpk: error: " + path(c.warning) +
                                "vpk: --strict: nothing written, 1 warning above\n");
    }
  }

  // A key of its own: this build's installer trusts another.
  ASSERT_EQ(vpk({"keygen", path("own")}).status, 0);
  // A key from keygen is not in dev.pub, so build succeeds but warns that the installer would
  // refuse the package.
  RunResult foreign = vpk({"build", path("m.desc"), "-o", path("m.vpk"), "--key", path("own.key")});
  EXPECT_EQ(foreign.status, 0);
  EXPECT_EQ(foreign.err, "vpk: warning: the signing key " + path("own.key") +
                             " does not belong to the trust file " + sourceDir() +
                             "/keys/dev.pub compiled into this build's installer: that installer "
                             "refuses the package\n");
}

TEST_F(Vpk, SourceDateEpochMakesBuildsReproducible) {
  // No build time in the descriptions: SOURCE_DATE_EPOCH gives it. Both
  // signature kinds, a bundle and its members, files walked from a folder.
  write("a.desc", "name: a\nversion: 7.1\nfiles: root\n");
  write("b.desc", "name: b\nversion: 7.0\nsignature: legacy\nfile: any 0600 etc/b files/state\n");
  write("bundle.desc", "name: corvidax\nversion: 7.1\nimage-only: yes\nmember: a.desc\nmember: b.desc\n");
  const EnvChanges epoch = {{"SOURCE_DATE_EPOCH", "1600000000"}};
  for (const char* command : {"build", "bundle"}) {
    SCOPED_TRACE(command);
    std::string description = path(std::string(command) == "bundle" ? "bundle.desc" : "a.desc");
    for (const char* out : {"one.vpk", "two.vpk"}) {
      // Each command runs twice into different outputs under the same epoch, then the two files
      // are compared byte for byte.
      RunResult r = runProgram({vpkBinary(), command, description, "-o", path(out)}, epoch);
      ASSERT_EQ(r.status, 0) << r.err;
      utimensat(AT_FDCWD, path("root/bin/kite").c_str(), nullptr, 0);  // a fresh mtime counts for nothing
    }
    EXPECT_EQ(readFile(path("one.vpk")), readFile(path("two.vpk")));
    // No description sets a build time, so the one inspect shows comes from the epoch.
    EXPECT_NE(inspect("one.vpk").find("build time: 2020-09-13 12:26:40 UTC (1600000000)\n"), std::string::npos);
  }
  RunResult bad = runProgram({vpkBinary(), "build", path("a.desc"), "-o", path("bad.vpk")},
                             {{"SOURCE_DATE_EPOCH", "yesterday"}});
  EXPECT_EQ(bad.status, 2);
  // build rejects an epoch that is not a number with status 2; its wording differs from index's
  // message.
  EXPECT_EQ(bad.err, "vpk: SOURCE_DATE_EPOCH \"yesterday\" is not a number of seconds since 1970\n");
}
