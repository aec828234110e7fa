// The package tool facing hostile files, as careful as the installer: extract
// writes from one read of the file and only below its folder, takes nothing
// the installer would refuse and gives an unsigned file no set-id bits;
// inspect keeps the installer's budgets and streams its JSON; build refuses
// what the installer refuses; plan and index block on no FIFO; plan leaves
// no scratch folder behind; -o replaces nothing but a regular file.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/version.h"
#include "package/format.h"
#include "support/fake_root.h"
#include "support/packages.h"
#include "support/measured_run.h"
#include "support/scratch.h"
#include "support/swapper.h"
#include "vpk/writer.h"

#include <nlohmann/json.hpp>

namespace {

constexpr uint32_t kV71 = makeVersion(7, 1, 'f', 0);

RunResult runVpk(std::vector<std::string> args, const EnvChanges& env = {}) {
  args.insert(args.begin(), vpkBinary());
  return runProgram(args, env);
}

// An unsigned package of the given payload entries.
std::string packageOf(const std::vector<vpk::PayloadEntry>& entries) {
  vpk::PackageRecipe recipe = packageRecipe("kite", kV71);
  recipe.payload = entries;
  return unsignedPackageFile(recipe);
}

std::vector<vpk::PayloadEntry> longNames(size_t count, size_t nameSize) {
  std::vector<vpk::PayloadEntry> entries;
  for (size_t i = 0; i < count; ++i)
    entries.push_back({0x81A4, 0, std::to_string(i) + "/" + std::string(nameSize, 'n'), "", {}});
  return entries;
}

std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* d = opendir(directory.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

}  // namespace

TEST(VpkHostile, ExtractWritesFromOneReadOfTheFileOnlyBelowItsFolder) {
  ScratchDir dir;
  // The same file once with a harmless name, once with one that leaves DIR.
  writeFile(dir / "good", packageOf({{0x81A4, 0, "ab/escaped-by-toctou", "x", {}}}));
  writeFile(dir / "evil", packageOf({{0x81A4, 0, "../escaped-by-toctou", "x", {}}}));
  const std::string out = dir / "work/out";
  ASSERT_EQ(mkdir((dir / "work").c_str(), 0755), 0);
  Swapper swapper(dir / "kite.vpk", dir / "good", dir / "evil");
  for (int round = 0; round < 20; ++round) {
    RunResult r = runVpk({"extract", dir / "kite.vpk", out});
    EXPECT_TRUE(r.status == 0 || r.err.find("cannot be used") != std::string::npos) << r.err;
    ASSERT_FALSE(pathExists(dir / "work/escaped-by-toctou")) << "round " << round << ": written outside DIR";
    std::system(("rm -rf '" + out + "'").c_str());
  }
}

TEST(VpkHostile, ExtractTakesOnlyWhatTheInstallerTakes) {
  struct Case {
    const char* what;
    std::vector<vpk::PayloadEntry> entries;
    std::string error;  // after "vpk: FILE"
  };
  std::vector<vpk::PayloadEntry> twice = {{0x81A4, 0, "bin/a", "1", {}}, {0x81A4, 0, "/bin/a", "2", {}}};
  const Case cases[] = {
      {"a name the installer refuses", longNames(1, 60000),
       ": payload 1, entry 1: a path longer than 4095 bytes (the installer refuses it)"},
      {"more entries than a payload holds", longNames(kMaxPayloadEntries + 1, 1),
       ": payload 1, entry 32769: more than 32768 entries (the installer refuses it)"},
      {"names beyond the budget", longNames(kEntryNamesBudget / 4000 + 1, 4000),
       ": payload 1, entry 1048: paths adding up to more than 4194304 bytes on one machine (the "
       "installer refuses it)"},
      {"one file twice", twice, ": path in package \"/bin/a\" cannot be used: it is in the package twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeFile(dir / "k.vpk", packageOf(c.entries));
    RunResult r = runVpk({"extract", dir / "k.vpk", dir / "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vpk: " + (dir / "k.vpk") + c.error + "\n");
    EXPECT_FALSE(pathExists(dir / "out")) << "nothing is written";
  }
}

TEST(VpkHostile, ExtractGivesNoSetIdBitsOrWriteForOthersUnlessAsked) {
  ScratchDir dir;
  writeFile(dir / "k.vpk", packageOf({{0x8000 | 04755, 0, "bin/suid", "s", {}},
                                      {0x8000 | 02755, 0, "bin/sgid", "g", {}},
                                      {0x8000 | 01777, 0, "tmp/open", "o", {}}}));
  for (bool keep : {false, true}) {
    std::vector<std::string> args = {"extract", dir / "k.vpk", dir / (keep ? "kept" : "out")};
    if (keep) args.push_back("--keep-modes");
    ASSERT_EQ(runVpk(args).status, 0);
    std::string modes;
    for (const char* file : {"bin/suid", "bin/sgid", "tmp/open"}) {
      struct stat st {};
      ASSERT_EQ(stat((dir / (keep ? "kept/" : "out/") + file).c_str(), &st), 0);
      char text[8];
      std::snprintf(text, sizeof text, "%04o ", static_cast<unsigned>(st.st_mode & 07777));
      modes += text;
    }
    EXPECT_EQ(modes, keep ? "4755 2755 1777 " : "0755 0755 1775 ");
  }
}

// The kind of file that made inspect take gigabytes: entries named with
// 60,000 bytes each.
TEST(VpkHostile, InspectKeepsTheInstallersBudgetsAndStreamsItsJson) {
  ScratchDir dir;
  writeFile(dir / "names.vpk", packageOf(longNames(300, 60000)));
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::string> args = {"inspect", dir / "names.vpk"};
    if (json) args.push_back("--json");
    RunResult r = runVpk(args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (measuresTheRun()) {
      EXPECT_LT(r.peakKiB, 64 << 10);
    }
    EXPECT_LT(r.out.size(), 64u << 10);
    const char* why = "entry 1: a path longer than 4095 bytes (the installer refuses it)";
    if (!json) {
      EXPECT_NE(r.out.find("    broken: " + std::string(why) + "\n"), std::string::npos) << r.out;
      continue;
    }
    nlohmann::json document = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << r.out;
    EXPECT_EQ(document["packages"][0]["payload"]["broken"], why);
    EXPECT_EQ(document["packages"][0]["payload"]["entries"].size(), 0u);
  }
}

TEST(VpkHostile, BuildRefusesWhatTheInstallerRefuses) {
  ScratchDir dir;
  writeFile(dir / "data", "d");
  std::string many = "name: many\nversion: 7.1\n";
  for (uint32_t i = 0; i <= kMaxPayloadEntries; ++i) many += "file: any 0644 f" + std::to_string(i) + " data\n";
  writeFile(dir / "many.desc", many);
  writeFile(dir / "long.desc", "name: long\nversion: 7.1\nfile: any 0644 " + std::string(4096, 'l') + " data\n");
  RunResult r = runVpk({"build", dir / "many.desc", "-o", dir / "many.vpk"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vpk: " + (dir / "many.desc") +
                       ":32771: the package holds more than 32768 entries (the installer refuses it)\n");
  r = runVpk({"build", dir / "long.desc", "-o", dir / "long.vpk"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot be used: it is longer than 4095 bytes (the installer refuses it)"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(pathExists(dir / "many.vpk") || pathExists(dir / "long.vpk"));
}

TEST(VpkHostile, PlanNeitherBlocksNorKeepsItsScratchFolder) {
  FakeRoot root;
  root.makeDir("/flash/var/pdb");
  root.makeDir("/flash/rw/pckg");
  ASSERT_EQ(mkfifo(root.host("/ram/DOWNGRADE").c_str(), 0600), 0);
  ScratchDir tmp;
  ASSERT_EQ(mkfifo((tmp / "stuck.vpk").c_str(), 0600), 0);
  ScratchDir scratch;
  const EnvChanges env = {{"TMPDIR", scratch.path()}};
  auto plan = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "KILL", "30", vpkBinary(), "plan", root.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, env);
  };
  RunResult r = plan({});
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // the run would fail: nothing installed at all
  EXPECT_NE(r.out.find("the run would fail"), std::string::npos) << r.out;
  r = plan({tmp / "stuck.vpk"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "vpk: plan: cannot read " + (tmp / "stuck.vpk") + ": it is not a regular file\n");
  EXPECT_EQ(entriesOf(scratch.path()), std::vector<std::string>{});
}

// A plan stopped by a signal while its run is under way: the planning child
// writes its report into a pipe of one page that nobody reads, so it is
// held there until the signal comes.
TEST(VpkHostile, InterruptedPlanRemovesItsScratchFolder) {
  FakeRoot root;
  root.makeDir("/flash/var/pdb");
  ScratchDir dir;
  FileList files;
  for (int i = 0; i < 400; ++i) files.push_back({"share/kite/file" + std::to_string(i), "x"});
  writeFile(dir / "kite.vpk", packageFile(packageRecipe("kite", kV71, files)));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  fcntl(out[1], F_SETPIPE_SZ, 4096);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    setenv("TMPDIR", dir.path().c_str(), 1);
    std::string binary = vpkBinary(), path = dir / "kite.vpk";
    execl(binary.c_str(), binary.c_str(), "plan", root.path().c_str(), path.c_str(), "-v", nullptr);
    _exit(127);
  }
  close(out[1]);
  // The child has begun its report, which is longer than the pipe holds:
  // it cannot end, nor can the plan.
  int queued = 0;
  for (int i = 0; i < 3000 && queued == 0; ++i) {
    usleep(10000);
    ASSERT_EQ(ioctl(out[0], FIONREAD, &queued), 0);
  }
  ASSERT_GT(queued, 0) << "the plan never began its report";
  bool scratchThere = false;
  for (const std::string& name : entriesOf(dir.path())) scratchThere |= name.rfind("vpk-plan.", 0) == 0;
  EXPECT_TRUE(scratchThere);
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);  // a child left behind now ends on its next write
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  for (const std::string& name : entriesOf(dir.path()))
    EXPECT_NE(name.rfind("vpk-plan.", 0), 0u) << name << " is left";
}

TEST(VpkHostile, IndexTakesOnlyRegularFilesAndWaitsOnNone) {
  struct Case {
    const char* what;
    void (*make)(const ScratchDir& dir);
  };
  const Case cases[] = {
      {"a FIFO", [](const ScratchDir& dir) { ASSERT_EQ(mkfifo((dir / "x.vpk").c_str(), 0644), 0); }},
      {"a symbolic link to a FIFO", [](const ScratchDir& dir) {
         ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
         ASSERT_EQ(symlink("fifo", (dir / "x.vpk").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeFile(dir / "kite-7.1.vpk", packageFile(packageRecipe("kite", kV71)));
    c.make(dir);
    RunResult r = runProgram({"/usr/bin/timeout", "-s", "KILL", "10", vpkBinary(), "index", dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vpk: " + (dir / "x.vpk") + " is not a regular file\n");
    EXPECT_FALSE(pathExists(dir / "INDEX"));
  }
  // A link to a package file is one, as the web server serving it follows it.
  ScratchDir dir;
  writeFile(dir / "kite-7.1.vpk", packageFile(packageRecipe("kite", kV71)));
  ASSERT_EQ(symlink("kite-7.1.vpk", (dir / "kite-latest.vpk").c_str()), 0);
  RunResult r = runProgram({vpkBinary(), "index", dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(pathExists(dir / "INDEX"));
}

// -o makes a new file, replaces a regular one (by name: a hard link to it
// keeps the old bytes) or, as "-", writes to standard output; anything else
// there is refused and left as it is.
TEST(VpkHostile, OutputGoesOnlyToARegularFileOrStandardOutput) {
  ScratchDir dir;
  writeFile(dir / "kite.desc", "name: kite\nversion: 7.1\n");
  writeFile(dir / "fleet.desc", "name: fleet\nversion: 7.1\nmember: kite.desc\n");
  ASSERT_EQ(mkdir((dir / "repo").c_str(), 0755), 0);
  writeFile(dir / "repo/kite-7.1.vpk", packageFile(packageRecipe("kite", kV71)));
  const EnvChanges fixed = {{"SOURCE_DATE_EPOCH", "1700000000"}};
  struct Target {
    const char* what;
    const char* kind;
    bool (*make)(const std::string& path);
    mode_t type;
  };
  const Target targets[] = {
      {"a FIFO", "a FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }, S_IFIFO},
      {"a symbolic link", "a symbolic link",
       [](const std::string& path) {
         writeFile(path + ".target", "kept");
         return symlink((path + ".target").c_str(), path.c_str()) == 0;
       },
       S_IFLNK},
      {"a folder", "a folder", [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }, S_IFDIR},
      // The numbers of /dev/null, on a node of the test's own.
      {"a device", "a character device",
       [](const std::string& path) { return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }, S_IFCHR},
  };
  bool devicesRefused = false;  // mknod is root's alone
  for (const char* command : {"build", "bundle", "index"}) {
    SCOPED_TRACE(command);
    const std::string input = std::string(command) == "build"    ? dir / "kite.desc"
                              : std::string(command) == "bundle" ? dir / "fleet.desc"
                                                                 : dir / "repo";
    auto run = [&](const std::string& output) {
      return runProgram({"/usr/bin/timeout", "-s", "KILL", "10", vpkBinary(), command, input, "-o", output}, fixed);
    };
    RunResult out = run("-");
    ASSERT_EQ(out.status, 0) << out.err;
    ASSERT_NE(out.out, "");
    const std::string fresh = dir / (std::string(command) + "-new");
    ASSERT_EQ(run(fresh).status, 0);
    EXPECT_EQ(readFile(fresh), out.out) << "standard output gets the file's bytes";
    const std::string regular = dir / (std::string(command) + "-regular");
    writeFile(regular, "old");
    ASSERT_EQ(link(regular.c_str(), (regular + ".link").c_str()), 0);
    ASSERT_EQ(run(regular).status, 0);
    EXPECT_EQ(readFile(regular), out.out);
    EXPECT_EQ(readFile(regular + ".link"), "old");

    for (const Target& t : targets) {
      SCOPED_TRACE(t.what);
      const std::string path = dir / (std::string(command) + "-" + t.what);
      // mknod needs real root: not in a user namespace (the emulated runs).
      if (!t.make(path)) {
        if (t.type == S_IFCHR && errno == EPERM) {
          devicesRefused = true;
          continue;
        }
        ADD_FAILURE() << "cannot make " << path << ": " << strerror(errno);
        continue;
      }
      RunResult r = run(path);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "vpk: cannot write " + path + ": " + t.kind +
                           ", not a regular file (-o - writes to standard output)\n");
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, t.type) << "left as it is";
      if (t.type == S_IFLNK) {
        EXPECT_EQ(readFile(path + ".target"), "kept");
      }
    }
  }
  // Nothing left but what the test made (no temporary file).
  std::vector<std::string> left = entriesOf(dir.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left.size(), 3u + 3 * (devicesRefused ? 7 : 8)) << testing::PrintToString(left);
}
