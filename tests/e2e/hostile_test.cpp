// Hostile packages and files on flash, from end to end: what an attacker can
// put in a package file or on flash never reaches beyond the system's own
// places, never gets set-id bits before the signature holds, never makes
// memory grow with claimed sizes, and never drives the terminal.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "model/version.h"
#include "package/format.h"
#include "support/fake_root.h"
#include "support/install_root.h"
#include "support/packages.h"
#include "support/measured_run.h"

namespace {

constexpr uint32_t kV71 = makeVersion(7, 1, 'f', 0);
const std::string kDb = "/flash/var/pdb/";
const std::string kUpload = "/flash/rw/pckg/";

// The tree without flash: everything an install must leave alone.
TreeSnapshot outsideFlash(const FakeRoot& root) {
  TreeSnapshot tree = root.snapshot();
  std::erase_if(tree, [](const auto& entry) { return entry.first.rfind("/flash", 0) == 0; });
  return tree;
}

// installer -r ROOT args, fed input and then left waiting on its standard
// input until finish is called.
class HeldRun {
 public:
  HeldRun(const FakeRoot& root, const std::vector<std::string>& args) {
    // An installer that refuses early closes the pipe before all is sent.
    signal(SIGPIPE, SIG_IGN);
    int in[2];
    if (pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      close(in[0]);
      close(in[1]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      // A chrooted program has no /proc for a sanitizer's leak checker.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      std::vector<std::string> words = {installerBinary(), "-r", root.path()};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    input_ = in[1];
  }
  ~HeldRun() { finish(); }

  void send(const std::string& bytes) const {
    for (size_t at = 0; at < bytes.size();) {
      ssize_t put = write(input_, bytes.data() + at, bytes.size() - at);
      if (put <= 0) return;
      at += static_cast<size_t>(put);
    }
  }

  // Waits until the installer has taken in every byte sent and sleeps in a
  // read of its standard input: all it could do with them is done. False
  // when it ended instead.
  bool waitUntilReading() const {
    const std::string proc = "/proc/" + std::to_string(pid_);
    for (;;) {
      int pending = -1;
      if (ioctl(input_, FIONREAD, &pending) != 0) return false;
      std::string pid, name, state, wchan;
      std::ifstream(proc + "/stat") >> pid >> name >> state;
      std::ifstream(proc + "/wchan") >> wchan;
      if (state.empty() || state == "Z") return false;
      if (pending == 0 && state == "S" &&
          (wchan.find("pipe_read") != std::string::npos || wchan == "pipe_wait"))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a look, not a deadline
    }
  }

  // Closes standard input and waits; the exit status and peak memory (KiB).
  int finish() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (pid_ <= 0) return status_;
    int status = 0;
    struct rusage usage {};
    wait4(pid_, &status, 0, &usage);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    peakKiB_ = usage.ru_maxrss;
    return status_;
  }
  long peakKiB() const { return peakKiB_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int status_ = -1;
  long peakKiB_ = 0;
};

// The staged files in a directory of the root.
std::vector<std::string> stagedIn(const FakeRoot& root, const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(root.host(dir).c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind("tmp", 0) == 0) names.push_back(dir + e->d_name);
    closedir(d);
  }
  return names;
}

}  // namespace

TEST(Hostile, UnsignedPayloadGetsNoSetIdBitBeforeItsSignatureIsChecked) {
  InstallRoot root;
  root.makeDir("/flash/bin");
  vpk::PackageRecipe recipe = packageRecipe("kite", kV71, {{"bin/x", "sender's program"}});
  recipe.payload->front().mode = 0104755;  // regular, set-uid, rwxr-xr-x
  const std::string file = unsignedPackageFile(recipe);
  // Everything up to the signature part: the payload is staged, then the
  // installer waits for the rest.
  const vpk::Container container = vpk::packageContainer(recipe, {});
  size_t signatureAt = file.size() - kPartHeaderSize - kFullSignatureSize;
  ASSERT_EQ(container.parts.back().type, part::Signature);

  HeldRun run(root, {"-"});
  run.send(file.substr(0, signatureAt));
  ASSERT_TRUE(run.waitUntilReading());
  // Staged: the copy of the file read so far, and the entry.
  std::string entry;
  for (const std::string& staged : stagedIn(root, "/flash/.installer/staged/"))
    if (root.read(staged) == "sender's program") entry = staged;
  ASSERT_FALSE(entry.empty()) << "the entry is staged before the signature is read";
  struct stat st {};
  ASSERT_EQ(stat(root.host(entry).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "owner-only until the signature holds";

  run.send(file.substr(signatureAt));
  EXPECT_EQ(run.finish(), 1);
  EXPECT_FALSE(root.exists("/flash/bin/x"));
  EXPECT_TRUE(stagedIn(root, "/flash/.installer/staged/").empty());
}

TEST(Hostile, SignedPayloadGetsItsModesBeforeTheCommit) {
  InstallRoot root;
  vpk::PackageRecipe recipe = packageRecipe("kite", kV71, {{"bin/x", "p"}, {"etc/c", "c"}});
  (*recipe.payload)[0].mode = 0104755;
  (*recipe.payload)[1].mode = 0100640;
  EXPECT_EQ(root.install(packageFile(recipe)).status, 0);
  struct stat st {};
  ASSERT_EQ(stat(root.host("/flash/bin/x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  ASSERT_EQ(stat(root.host("/flash/etc/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Hostile, LinkedDirectoryOnFlashLeadsNoWriteOutside) {
  InstallRoot root;
  root.write("/etc/passwd", "root:x:0:0\n");
  root.symlink("/etc", "/flash/bin");
  const TreeSnapshot before = outsideFlash(root);
  RunResult r = root.install(packageFile(packageRecipe("kite", kV71, {{"bin/passwd", "evil\n"}})));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(root.messages(),
            "ERROR: installation of kite-7.1 failed: could not create bin/passwd: Operation not "
            "permitted\n");
  EXPECT_EQ(describeDifferences(before, outsideFlash(root)), "");
  EXPECT_FALSE(root.exists(kDb + "kite"));
}

TEST(Hostile, UninstallRemovesNothingBehindALinkedDirectory) {
  InstallRoot root;
  root.write("/etc/keep1", "keep");
  root.write("/etc/subdir/keep2", "keep");
  root.symlink("/etc", "/flash/lnk");
  root.write(kDb + "victim/version", "117506048 1\n");
  root.write(kDb + "victim/files", "flash/lnk/keep1\nflash/lnk/subdir\n");
  root.write(kDb + "other/version", "117506048 1\n");
  root.write(kDb + "other/files", "");
  root.write("/ram/pdb/victim/schedule", "uninstall\n");
  const TreeSnapshot before = outsideFlash(root);
  RunResult r = root.run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(root.exists(kDb + "victim"));
  EXPECT_EQ(describeDifferences(before, outsideFlash(root)), "");
  EXPECT_TRUE(root.exists("/flash/lnk")) << "the link itself may go or stay, never what it leads to";
}

TEST(Hostile, LinkedDatabaseDirectoryTakesNoEntry) {
  InstallRoot root;
  root.makeDir("/outside");
  // The database directory is a link leading out of flash.
  ASSERT_EQ(rename(root.host("/flash/var/pdb").c_str(), root.host("/outside/pdb").c_str()), 0);
  root.symlink("/outside/pdb", "/flash/var/pdb");
  const TreeSnapshot before = outsideFlash(root);
  RunResult r = root.install(packageFile(packageRecipe("kite", kV71, {{"bin/kite", "k"}})));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ERROR: installation of kite-7.1 failed: could not create meta/version: "
                       "Operation not permitted\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(describeDifferences(before, outsideFlash(root)), "");
}

TEST(Hostile, ImageCopyReplacesALinkInItsPlace) {
  InstallRoot root;
  root.write("/etc/passwd", "root:x:0:0\n");
  root.symlink("/etc/passwd", kDb + "image");
  const TreeSnapshot before = outsideFlash(root);
  vpk::PackageRecipe recipe = packageRecipe("firmware", kV71);
  recipe.bulkData = std::string(1000, 'b');
  const std::string file = packageFile(recipe);
  EXPECT_EQ(root.install(file).status, 0);
  EXPECT_EQ(describeDifferences(before, outsideFlash(root)), "");
  EXPECT_EQ(root.read(kDb + "firmware/image"), file);
}

TEST(Hostile, FullFlashCopiesNothingThroughALinkedTarget) {
  InstallRoot root;
  const std::string flash = root.host("/flash");
  // Flash is a small file system of its own, nearly full, so that the file
  // is staged in /ram and can only be copied onto flash in place.
  std::string saved = root.host("/flash-saved");
  ASSERT_EQ(rename(flash.c_str(), saved.c_str()), 0);
  mkdir(flash.c_str(), 0755);
  if (mount("tmpfs", flash.c_str(), "tmpfs", 0, "size=512k") != 0) {
    rmdir(flash.c_str());
    rename(saved.c_str(), flash.c_str());
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  root.makeDir(kDb);
  root.makeDir("/flash/bin");
  root.write("/flash/filler", std::string(400 << 10, 'f'));
  root.write("/etc/passwd", "root:x:0:0\n");
  root.symlink("/etc/passwd", "/flash/bin/passwd");
  const TreeSnapshot before = outsideFlash(root);
  RunResult r =
      root.install(packageFile(packageRecipe("kite", kV71, {{"bin/passwd", std::string(200000, 'e')}})));
  const TreeSnapshot after = outsideFlash(root);
  umount(flash.c_str());
  rmdir(flash.c_str());
  rename(saved.c_str(), flash.c_str());
  EXPECT_EQ(describeDifferences(before, after), "") << r.out << r.err;
}

// A package whose entries carry count names of nameSize bytes.
vpk::PackageRecipe longNames(size_t count, size_t nameSize) {
  vpk::PackageRecipe recipe = packageRecipe("kite", kV71);
  recipe.payload.emplace();
  for (size_t i = 0; i < count; ++i) {
    vpk::PayloadEntry entry;
    entry.name = std::to_string(i) + "/" + std::string(nameSize, 'n');
    recipe.payload->push_back(entry);
  }
  return recipe;
}

TEST(Hostile, PayloadsAreBoundedEvenWhenSigned) {
  vpk::PackageRecipe twice = packageRecipe("kite", kV71, {{"bin/a", "1"}, {"bin/b", "2"}, {"/bin/a", "3"}});
  struct Case {
    const char* what;
    vpk::PackageRecipe recipe;
  } cases[] = {
      {"a name longer than a path can be", longNames(1, kMaxEntryNameSize)},
      {"names adding up beyond the budget", longNames(kEntryNamesBudget / 4000 + 1, 4000)},
      {"more entries than a payload holds", longNames(kMaxPayloadEntries + 1, 1)},
      {"one target twice", twice},
  };
  for (const Case& c : cases) {
    InstallRoot root;
    const TreeSnapshot before = root.tree();
    RunResult r = root.install(packageFile(c.recipe));
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(root.messages(), "ERROR: installation of kite-7.1 failed: broken package\n")
        << c.what;
    EXPECT_EQ(describeDifferences(before, root.tree()), "") << c.what;
  }
}

TEST(Hostile, UnsignedLongNamesAreRefusedWithinBoundedMemory) {
  InstallRoot root;
  HeldRun run(root, {"-"});
  run.send(unsignedPackageFile(longNames(1200, 60000)));
  EXPECT_EQ(run.finish(), 1);
  if (measuresTheRun()) {
    EXPECT_LT(run.peakKiB(), 64 << 10);
  }
  EXPECT_EQ(root.messages(), "ERROR: installation of kite-7.1 failed: broken package\n");
}

// The entries of an unsigned payload cost what its budgets allow, however
// many it claims: a million of them, or a million of one name, are refused
// within bounded memory, having staged no more than the budget on the way.
TEST(Hostile, UnsignedPayloadsOfManyEntriesAreRefusedWithinBoundedMemory) {
  for (bool distinct : {true, false}) {
    SCOPED_TRACE(distinct ? "distinct names" : "one name");
    InstallRoot root;
    const TreeSnapshot before = root.tree();
    HeldRun run(root, {"-"});
    run.send(emptyEntriesFile(1000000, distinct));
    EXPECT_EQ(run.finish(), 1);
    if (measuresTheRun()) {
      EXPECT_LT(run.peakKiB(), 64 << 10);
    }
    EXPECT_EQ(root.messages(), "ERROR: installation of many-7.1 failed: broken package\n");
    EXPECT_EQ(describeDifferences(before, root.tree()), "");
  }
}

TEST(Hostile, LongNoteIsHeldUpToItsLimit) {
  InstallRoot root;
  vpk::PackageRecipe recipe = packageRecipe("firmware", kV71);
  recipe.bulkData = "b";
  recipe.note = std::string(20 << 20, 'n');
  ASSERT_EQ(root.install(packageFile(recipe)).status, 0);
  RunResult shown = root.run({"--show"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_LT(shown.out.size(), 70000u);
  EXPECT_NE(shown.out.find(std::string(kMaxTextPartSize, 'n')), std::string::npos);
  EXPECT_EQ(shown.out.find(std::string(kMaxTextPartSize + 1, 'n')), std::string::npos);
}

TEST(Hostile, ReservedAndHiddenNamesAreBrokenPackages) {
  for (const char* name : {"image", ".hidden"}) {
    InstallRoot root;
    root.write(kUpload + "p.vpk", packageFile(packageRecipe(name, kV71, {{"bin/p", "p"}})));
    const TreeSnapshot before = root.tree();
    RunResult r = root.run({});
    EXPECT_EQ(r.out, "ERROR: broken package p.vpk\nERROR: router installation failed!!!\n") << name;
    TreeSnapshot after = root.tree();
    EXPECT_EQ(describeDifferences(before, after), "") << name;
    // Stream installs keep working.
    RunResult next = root.install(packageFile(packageRecipe("kite", kV71, {{"bin/kite", "k"}})));
    EXPECT_EQ(next.status, 0) << name << next.out;
    EXPECT_EQ(root.install(packageFile(packageRecipe(name, kV71))).out,
              std::string("ERROR: installation of ") + name + "-7.1 failed: broken package\n");
  }
}

TEST(Hostile, ControlBytesInNamesReachTheConsoleAndTheLogEscaped) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"\x1b[2J", "\\x1b[2J"},
      {"a\nERROR: forged", "a\\x0aERROR: forged"},
      {"del\x7f c1\xc2\x9b", "del\\x7f c1\\xc2\\x9b"},
  };
  for (const Case& c : cases) {
    InstallRoot root;
    RunResult r = root.install(packageFile(packageRecipe(c.name, kV71)));
    const std::string line = "ERROR: installation of " + c.shown + "-7.1 failed: broken package\n";
    EXPECT_EQ(r.out, line) << c.shown;
    EXPECT_EQ(root.messages(), line) << c.shown;
    // The name of a package file is escaped the same way.
    InstallRoot upload;
    upload.write(kUpload + c.name + ".vpk", "not a package");
    EXPECT_EQ(upload.run({}).out, "ERROR: broken package " + c.shown +
                                      ".vpk\nERROR: router installation failed!!!\n")
        << c.shown;
  }
  // Text that is fine, UTF-8 included, prints byte for byte.
  InstallRoot root;
  root.write(kUpload + "caf\xc3\xa9.vpk", "not a package");
  EXPECT_EQ(root.run({}).out,
            "ERROR: broken package caf\xc3\xa9.vpk\nERROR: router installation failed!!!\n");
}

TEST(Hostile, CancelDeletesOnlyWhatTheStagingFoldersHoldNeverThroughALink) {
  FakeRoot root;
  root.write("/etc/tmpAbC123", "outside");
  root.write("/flash/target-of-link", "kept");
  root.symlink("/flash/target-of-link", "/flash/.installer/staged/tmpLnK123");
  // A staged folder goes with what it holds; a link in it goes as a link.
  root.makeDir("/flash/.installer/staged/tmpDiR123/sub");
  root.write("/flash/.installer/staged/tmpDiR123/sub/file", "staged");
  root.symlink("/flash/target-of-link", "/flash/.installer/staged/tmpDiR123/sub/link");
  root.makeDir("/flash/.installer/staged/not-staged/sub");
  root.write("/flash/.installer/staged/tmpOwn123", "staged");
  root.write("/flash/tmpNot123", "not staged by the installer");
  root.write("/ram/MANIFEST",
             "M /flash/a /etc/tmpAbC123\nM /flash/b /flash/.installer/staged/tmpLnK123\n"
             "M /flash/c /flash/.installer/staged/tmpDiR123\n"
             "M /flash/d /flash/.installer/staged/tmpOwn123\nM /flash/e /flash/tmpNot123\n");
  RunResult r = root.runInside({"--cancel"});
  if (r.status == -2) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(root.read("/etc/tmpAbC123"), "outside");
  EXPECT_EQ(root.read("/flash/target-of-link"), "kept");
  EXPECT_FALSE(root.exists("/flash/.installer/staged/tmpLnK123")) << "removed as a link";
  EXPECT_FALSE(root.exists("/flash/.installer/staged/tmpDiR123"));
  EXPECT_TRUE(root.exists("/flash/.installer/staged/not-staged/sub")) << "not the installer's";
  EXPECT_FALSE(root.exists("/flash/.installer/staged/tmpOwn123"));
  EXPECT_EQ(root.read("/flash/tmpNot123"), "not staged by the installer");
  EXPECT_FALSE(root.exists("/ram/MANIFEST"));
}

// What the installer and the updater keep on flash is theirs alone: a
// package whose payload names a path there, as an entry of any kind, for any
// machine, is a broken package, refused before any byte of it is staged.
TEST(Hostile, PayloadPathsInTheInstallersOrTheUpdatersStateAreBrokenPackages) {
  constexpr uint16_t kFile = 0x81A4, kDirectory = 0x41ED, kLink = 0xA1FF;
  struct Case {
    const char* name;
    uint16_t mode = kFile;
    uint8_t hardwareClass = 0;
  } cases[] = {
      {".installer/journal"},  // a journal of its own, applied by the next run
      {".installer/journal/x"},
      {"/.installer/journal.new"},
      {".installer"},
      {".installer/staged/tmpAbC123"},
      {"boot/.installer/staged/tmpAbC123"},
      {"var/pdb"},
      {"var/pdb/kite/files"},
      {"/var/pdb/web/version"},
      {"var/updater/INDEX"},
      {"var/updater/INDEX.http"},
      {"postlog"},
      {"PCKGS_CHANGED"},
      {"/UPGRADED"},
      {"BRANDING_INSTALLED"},
      {"bootimage"},
      {".installer", kDirectory},
      {"./var//pdb/", kDirectory},
      {"var/updater/INDEX", kLink},
      {"var/updater/INDEX", kFile, 4},  // a file of another machine
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode) + " class " +
                 std::to_string(c.hardwareClass));
    InstallRoot root;
    vpk::PackageRecipe recipe = packageRecipe("kite", kV71, {{"bin/kite", "k"}});
    recipe.payload->push_back({c.mode, c.hardwareClass, c.name, "hostile", {}});
    const TreeSnapshot before = root.tree();
    RunResult r = root.install(packageFile(recipe));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(root.messages(), "ERROR: installation of kite-7.1 failed: broken package\n");
    EXPECT_EQ(describeDifferences(before, root.tree()), "");
  }
}

TEST(Hostile, StatePathsAreRefusedFromDisabledPackagesAndBundleMembersToo) {
  {
    SCOPED_TRACE("installed disabled");
    InstallRoot root;
    vpk::PackageRecipe web = packageRecipe("web", kV71, {{"bin/web", "w"}});
    web.conflicts = std::vector<DependencyRecord>{{"kite", 0, 0, 0}};
    ASSERT_EQ(root.install(packageFile(web), {"-q"}).status, 0);
    const TreeSnapshot before = root.tree();
    RunResult r = root.install(packageFile(packageRecipe("kite", kV71, {{".installer/journal", "j"}})));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(root.messages(), "ERROR: installation of kite-7.1 failed: broken package\n");
    EXPECT_EQ(describeDifferences(before, root.tree()), "");
  }
  {
    SCOPED_TRACE("bundle member");
    InstallRoot root;
    const TreeSnapshot before = root.tree();
    RunResult r = root.install(bundleFile(packageRecipe("suite", kV71), std::nullopt,
                                          {packageRecipe("a", kV71, {{"bin/a", "a"}}),
                                           packageRecipe("b", kV71, {{"var/pdb/a/files", "b"}})}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(root.messages(), "ERROR: installation of suite-7.1 failed: broken package\n");
    EXPECT_EQ(describeDifferences(before, root.tree()), "");
  }
}

// The updater's rollback guard: the index it accepted last stays the one it
// compares the next with, whatever an upgrade run's packages carry.
TEST(Hostile, PackageCarryingTheUpdatersIndexLeavesTheKeptIndexAlone) {
  InstallRoot root;
  root.write("/flash/var/updater/INDEX", "index of serial 1700000000");
  root.write("/flash/var/updater/INDEX.http", "etag 1700000000");
  root.write(kUpload + "kite.vpk",
             packageFile(packageRecipe("kite", kV71, {{"bin/kite", "k"},
                                                      {"var/updater/INDEX", "index of serial 5"},
                                                      {"var/updater/INDEX.http", "etag 5"}})));
  const TreeSnapshot before = root.tree();
  RunResult r = root.run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(root.messages(), "ERROR: installation of kite-7.1 failed: broken package\n");
  EXPECT_EQ(describeDifferences(before, root.tree()), "");
}

TEST(Hostile, PathsBesideTheStateAreOrdinaryFiles) {
  InstallRoot root;
  const FileList near = {{"var/pdbx/a", "1"},       {".installerx", "2"},
                         {"x/kite/.installer/journal", "3"}, {"boot/.installerx/a", "4"},
                         {"var/updaterx/INDEX", "5"}, {"postlog.old", "6"},
                         {"etc/updater.conf", "7"},  {"var/pckg/readme", "8"}};
  RunResult r = root.install(packageFile(packageRecipe("kite", kV71, near)));
  EXPECT_EQ(r.status, 0) << r.out;
  for (const auto& [name, contents] : near) EXPECT_EQ(root.read("/flash/" + name), contents) << name;
}
