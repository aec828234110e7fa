// Writes a repository for scripts/bench-updater, signed with the development
// key:
//   repository_files DIR COUNT INSTALLED
// COUNT package files in DIR, named pkgNNNNN-1.1.vpk: each depends on the
// package before it (ranges of versions) and provides a capability of its
// own; and, in DIR/installed/, version 1.0 of the first INSTALLED of them, to
// be installed on a root first.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "model/version.h"
#include "support/packages.h"

namespace fs = std::filesystem;

namespace {

std::string nameOf(unsigned i) {
  char name[16];
  std::snprintf(name, sizeof name, "pkg%05u", i);
  return name;
}

vpk::PackageRecipe recipe(unsigned i, uint32_t version) {
  std::string name = nameOf(i);
  vpk::PackageRecipe r = packageRecipe(name, version, {{"share/" + name, "contents of " + name + "\n"}});
  if (i > 0) r.depends = std::vector<DependencyRecord>{{nameOf(i - 1), makeVersion(1, 0, 'f', 0), 0, 0}};
  r.provides = std::vector<DependencyRecord>{{"cap" + name.substr(3), version, version, 0}};
  r.note = "package number " + std::to_string(i);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: repository_files DIR COUNT INSTALLED\n", stderr);
    return 2;
  }
  fs::path dir = argv[1];
  unsigned count = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  unsigned installed = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  fs::create_directories(dir / "installed");
  // Signing takes most of the time: one process per processor, each taking
  // every n-th package.
  long workers = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  long worker = 0;
  for (; worker + 1 < workers; ++worker)
    if (fork() == 0) break;
  for (unsigned i = static_cast<unsigned>(worker); i < count; i += static_cast<unsigned>(workers)) {
    std::ofstream(dir / (nameOf(i) + "-1.1.vpk"), std::ios::binary) << packageFile(recipe(i, makeVersion(1, 1, 'f', 0)));
    if (i < installed)
      std::ofstream(dir / "installed" / (nameOf(i) + "-1.0.vpk"), std::ios::binary)
          << packageFile(recipe(i, makeVersion(1, 0, 'f', 0)));
  }
  if (worker + 1 < workers) _exit(0);
  int status = 0;
  while (wait(&status) > 0) {
  }
  return 0;
}
