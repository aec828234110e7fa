// Packages of many small files: the system calls a run makes for each file,
// and the memory it holds, stay flat however many files a package brings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "model/version.h"
#include "support/fake_root.h"
#include "support/install_root.h"
#include "support/packages.h"
#include "support/measured_run.h"
#include "support/scratch.h"

namespace {

const std::string kUpload = "/flash/rw/pckg/";
constexpr uint32_t kV71 = makeVersion(7, 1, 'f', 0);
constexpr uint32_t kV72 = makeVersion(7, 2, 'f', 0);

// count files of 100 to 400 bytes, perFolder to a folder.
std::string manyFiles(uint32_t version, size_t count, size_t perFolder) {
  FileList files;
  for (size_t i = 0; i < count; ++i)
    files.push_back({"opt/corvidax/d" + std::to_string(i / perFolder) + "/f" + std::to_string(i),
                     std::string(100 + i % 300, static_cast<char>('a' + version % 26))});
  return packageFile(packageRecipe("kite", version, files));
}

struct Calls {
  int status = -1;
  size_t total = 0;
  std::map<std::string, size_t> byName;
  size_t operator[](const std::string& name) const {
    auto it = byName.find(name);
    return it == byName.end() ? 0 : it->second;
  }
};

// The upgrade run under strace -f: every system call it makes, by name.
Calls traced(const FakeRoot& root) {
  ScratchDir dir;
  const std::string trace = dir / "trace";
  Calls calls;
  calls.status = runProgram({"/usr/bin/strace", "-f", "-qq", "-o", trace, installerBinary(), "-r",
                             root.path(), "-q"})
                     .status;
  std::ifstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    // "PID name(arguments) = result"; a call split by another process's
    // is counted at its start.
    size_t start = line.find(' ');
    while (start != std::string::npos && start < line.size() && line[start] == ' ') ++start;
    const size_t paren = line.find('(', start);
    if (start == std::string::npos || paren == std::string::npos || line.compare(start, 4, "<...") == 0)
      continue;
    ++calls.byName[line.substr(start, paren - start)];
    ++calls.total;
  }
  return calls;
}

// Peak resident memory (KiB) of the upgrade run. The run's addresses are
// not randomised: where a program that carries its libraries inside it is
// placed changes how many of its pages the kernel maps around each fault,
// by some hundreds of KiB from run to run.
long peakOfRun(const FakeRoot& root) {
  pid_t pid = fork();
  if (pid == 0) {
    personality(ADDR_NO_RANDOMIZE);
    execl(installerBinary().c_str(), installerBinary().c_str(), "-r", root.path().c_str(), "-q",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

// Whether this kernel sets a mode by name without following a link in one
// call (fchmodat2, Linux 6.6). Where it does not (older kernels),
// the run opens each staged file once more to set its mode after the
// signature holds: open, fchmod, close instead of one call.
bool kernelSetsModeByName() {
  ScratchDir dir;
  const std::string file = dir / "probe";
  std::ofstream(file).put('x');
  constexpr long kFchmodat2 = 452;
  return syscall(kFchmodat2, AT_FDCWD, file.c_str(), 0640, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string summary(const Calls& calls) {
  std::string text;
  for (const auto& [name, count] : calls.byName)
    if (count >= 20) text += name + " " + std::to_string(count) + "\n";
  return text;
}

}  // namespace

// Folders held as handles, each staged file written through the descriptor
// that made it, the free space asked once per file system, each folder made
// once: a fresh install and an upgrade of every file stay within a few calls
// a file, and no path is resolved by reading links.
TEST(ManyFiles, AFewSystemCallsPerFile) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
  if (underEmulator()) GTEST_SKIP() << "strace counts the emulator's calls, not the run's";
  constexpr size_t kFiles = 600;
  constexpr size_t kFolders = 12;
  InstallRoot root;
  struct Step {
    const char* what;
    uint32_t version;
    size_t perFile;  // at most, start-up included
    bool fresh;
  } steps[] = {{"fresh install", kV71, 8, true}, {"upgrade of every file", kV72, 10, false}};
  const size_t modeCalls = kernelSetsModeByName() ? 0 : 2;
  for (const Step& step : steps) {
    root.write(kUpload + "kite.vpk", manyFiles(step.version, kFiles, kFiles / kFolders));
    const Calls calls = traced(root);
    ASSERT_EQ(calls.status, 0) << step.what;
    EXPECT_LE(calls.total, kFiles * (step.perFile + modeCalls)) << step.what << "\n"
                                                                 << summary(calls);
    // (The sanitizers' runtime reads links of its own at start-up.)
    if (!kSanitized) {
      EXPECT_EQ(calls["readlink"], 0u) << step.what;
    }
    EXPECT_LE(calls["statfs"] + calls["fstatfs"], 4u) << step.what;
    EXPECT_LE(calls["mkdir"] + calls["mkdirat"], kFolders + 8) << step.what;
    // A fresh install's folders are staged whole and land with one rename
    // each (the package's, its database entry's), not one for every file.
    if (step.fresh) {
      EXPECT_LE(calls["rename"] + calls["renameat"] + calls["renameat2"], 12u) << step.what;
    }
    // Each staged file is opened once, by the call that makes it (and once
    // more for its mode where the kernel cannot set it by name; an older
    // kernel may have no openat2 either, and folders are then walked a
    // component at a time).
    const size_t opens = modeCalls == 0 ? kFiles + 80 : 2 * kFiles + 160;
    EXPECT_LE(calls["open"] + calls["openat"], opens) << step.what;
    // The commit takes the files its own run staged as made: it looks at
    // none of them again (an upgrade looks at each old file it replaces).
    if (step.fresh) {
      const size_t looks = calls["newfstatat"] + calls["fstatat64"] + calls["statx"] + calls["stat"] +
                           calls["lstat"] + calls["fstat"];
      EXPECT_LE(looks, kFiles / 4) << step.what << "\n" << summary(calls);
    }
  }
  EXPECT_EQ(root.read("/flash/opt/corvidax/d11/f599"), std::string(100 + 599 % 300, 'a' + kV72 % 26));
}

// What a run remembers per file (the manifest, the package's file list, the
// modes waiting for the signature) takes a few bytes each.
TEST(ManyFiles, MemoryStaysFlatInTheFileCount) {
  if (!measuresTheRun()) GTEST_SKIP() << "the sanitizers' or the emulator's own memory hides the run's";
  long peaks[2] = {};
  const size_t counts[2] = {40, 4000};
  for (int i = 0; i < 2; ++i) {
    InstallRoot root;
    root.write(kUpload + "kite.vpk", manyFiles(kV71, counts[i], 200));
    peaks[i] = peakOfRun(root);
    ASSERT_GT(peaks[i], 0);
  }
  EXPECT_LT(peaks[1] - peaks[0], 400) << "KiB more for " << counts[1] << " files than for " << counts[0];
}
