// Hostile runs for scripts/bench-hostile that need the test harness: the
// races of package files swapped while they are read, run ROUNDS times each,
// and FIFOs put where the installer and vpk open files; or the updater
// against servers that send too little. One line each: what was tried, how
// often, and what came of it.
//   hostile_runs ROUNDS
//   hostile_runs slow-servers [TIMEOUT]
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/layout.h"
#include "model/version.h"
#include "support/fake_root.h"
#include "support/install_root.h"
#include "support/packages.h"
#include "support/scratch.h"
#include "support/swapper.h"
#include "support/updater_run.h"
#include "support/web_server.h"

namespace {

constexpr uint32_t kV71 = makeVersion(7, 1, 'f', 0);
const std::string kUpload = "/flash/rw/pckg/";

// Whether the root holds a boot image that is not the signed file.
bool unsignedBootImage(const FakeRoot& root, const std::string& signedFile) {
  return root.exists("/flash/bootimage") && root.read("/flash/bootimage") != signedFile;
}

void swappedDuringTheRun(int rounds) {
  const std::string signedFile = packageFile(kernelRecipe(kV71));
  const std::string unsignedFile = unsignedPackageFile(kernelRecipe(kV71));
  int installed = 0, refused = 0, bad = 0;
  for (int round = 0; round < rounds; ++round) {
    InstallRoot root;
    root.write(kUpload + "signed", signedFile);
    root.write(kUpload + "unsigned", unsignedFile);
    RunResult r;
    {
      Swapper swapper(root.host(kUpload + "kernel.vpk"), root.host(kUpload + "signed"),
                      root.host(kUpload + "unsigned"));
      r = root.run({"-q"}, {{"bootimage", "1"}});
    }
    (r.status == 0 ? installed : refused) += 1;
    bad += unsignedBootImage(root, signedFile) ? 1 : 0;
  }
  std::printf("boot image package swapped during the run:  %d runs, %d installed, %d refused, %d with an unsigned boot image\n",
              rounds, installed, refused, bad);
}

void replacedBeforeTheCommit(int rounds) {
  const std::string signedFile = packageFile(kernelRecipe(kV71));
  int committed = 0, bad = 0;
  for (int round = 0; round < rounds; ++round) {
    InstallRoot root;
    root.write(kUpload + "kernel.vpk", signedFile);
    if (root.run({"--safe", "-q"}, {{"bootimage", "1"}}).status != 0) continue;
    root.write(kUpload + "kernel.vpk", unsignedPackageFile(kernelRecipe(kV71)));
    RunResult commit = root.runInside({"--commit"});
    if (commit.status == -2) {
      std::printf("upload file replaced before --commit:        no private mount namespace here\n");
      return;
    }
    committed += root.exists("/flash/bootimage") ? 1 : 0;
    bad += unsignedBootImage(root, signedFile) ? 1 : 0;
  }
  std::printf("upload file replaced before --commit:        %d runs, %d committed, %d with an unsigned boot image\n",
              rounds, committed, bad);
}

void extractRaced(int rounds) {
  ScratchDir dir;
  auto packageOf = [](const std::string& name) {
    vpk::PackageRecipe recipe = packageRecipe("kite", kV71);
    recipe.payload = std::vector<vpk::PayloadEntry>{{0x81A4, 0, name, "x", {}}};
    return unsignedPackageFile(recipe);
  };
  writeFile(dir / "good", packageOf("ab/escaped-by-toctou"));
  writeFile(dir / "evil", packageOf("../escaped-by-toctou"));
  mkdir((dir / "work").c_str(), 0755);
  int written = 0, refused = 0, escaped = 0;
  Swapper swapper(dir / "kite.vpk", dir / "good", dir / "evil");
  for (int round = 0; round < rounds; ++round) {
    RunResult r = runProgram({vpkBinary(), "extract", dir / "kite.vpk", dir / "work/out"});
    (r.status == 0 ? written : refused) += 1;
    if (pathExists(dir / "work/escaped-by-toctou")) {
      ++escaped;
      std::remove((dir / "work/escaped-by-toctou").c_str());
    }
    std::system(("rm -rf '" + (dir / "work/out") + "'").c_str());
  }
  std::printf("vpk extract of a file swapped meanwhile:     %d runs, %d written, %d refused, %d wrote outside DIR\n",
              rounds, written, refused, escaped);
}

// A run with a FIFO at path: its exit status and wall time (a run that
// blocks is stopped after 10 s, status 137).
void fifoAt(const std::string& path, const EnvChanges& env, const char* what) {
  InstallRoot root;
  root.install(packageFile(packageRecipe("system", kV71)), {"-q"});
  vpk::PackageRecipe board = packageRecipe("board", kV71, {{"bin/two", "two"}});
  (*board.payload)[0].hardwareClass = 2;
  root.write(kUpload + "board.vpk", packageFile(board));
  root.makeDir(path.substr(0, path.rfind('/')));
  mkfifo(root.host(path).c_str(), 0600);
  auto start = std::chrono::steady_clock::now();
  RunResult r = runProgram({"/usr/bin/timeout", "-s", "KILL", "10", installerBinary(), "-r", root.path(), "-q"}, env);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("FIFO at %-36s exit %3d %6.2f s  (%s)\n", path.c_str(), r.status, seconds, what);
}

// updater check against a server of the given pace: how long until it
// gives up, its exit status and line (a run still going is stopped after 15
// s, status 137).
void slowServer(const char* what, Pace pace, unsigned timeout, const std::string& settings) {
  if (updaterBinary().empty()) {
    std::printf("%-48s the updater is not built here\n", what);
    return;
  }
  SlowServer server(pace);
  FakeRoot root;
  if (!settings.empty()) root.write(layout::kUpdaterConfig, settings);
  auto start = std::chrono::steady_clock::now();
  RunResult r = runUpdaterIn(root, {"--repository", server.url("/slow/"), "--timeout", std::to_string(timeout), "check"},
                             {}, 15);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string line = r.out.substr(0, r.out.find('\n'));
  std::printf("%-48s exit %3d %6.2f s  %s\n", what, r.status, seconds, line.c_str());
}

void slowServers(unsigned timeout) {
  const std::string t = "timeout " + std::to_string(timeout) + ": ";
  slowServer((t + "nothing after 64 KiB").c_str(), {64 << 10, 0, 1000, 0}, timeout, "");
  slowServer((t + "2 bytes a second").c_str(), {0, 2, 1000, 0}, timeout, "");
  slowServer((t + "2 bytes a second, min-rate 0").c_str(), {0, 2, 1000, 0}, timeout, "min-rate 0\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "slow-servers") == 0) {
    slowServers(argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 2);
    return 0;
  }
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  swappedDuringTheRun(rounds);
  replacedBeforeTheCommit(rounds);
  extractRaced(rounds);
  fifoAt("/ram/DOWNGRADE", {}, "the downgrade marker");
  fifoAt("/dev/flash", {{"INSTALLER_PLATFORM_PVR", "80211000"}, {"INSTALLER_PLATFORM_FLASH", ""}},
         "asked by a payload entry of class 2");
  fifoAt("/flash/postlog", {}, "the post-install log");
  return 0;
}
