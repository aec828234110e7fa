#include "cli/upgrade.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/repository.h"
#include "model/version.h"
#include "package/discovery.h"
#include "support/fake_root.h"
#include "support/in_root.h"
#include "support/packages.h"
#include "ui/console.h"

namespace {

// Bytes this process has taken in through read calls so far ("rchar" of
// /proc/self/io), found through a handle on /proc opened before the process
// changed its root. 0 when it cannot be read.
uint64_t bytesRead(int proc) {
  int fd = openat(proc, "self/io", O_RDONLY);
  if (fd < 0) return 0;
  char text[512];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* at = std::strstr(text, "rchar: ");
  return at != nullptr ? std::strtoull(at + 7, nullptr, 10) : 0;
}

// Content that deflate cannot shrink, so that the package file is as large.
std::string noise(size_t size) {
  std::string data(size, '\0');
  uint32_t seed = 11;
  for (char& c : data) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  return data;
}

TEST(UpgradeRun, ReadsEachPackageFileOnce) {
  FakeRoot root;
  root.makeDir("/flash/var/pdb");
  const std::string file =
      packageFile(packageRecipe("kite", makeVersion(7, 1, 'f', 0), {{"bin/big", noise(1 << 20)}}));
  root.write("/flash/rw/pckg/kite.vpk", file);
  int proc = open("/proc", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(proc, 0);
  std::string text = callInRoot(root, [&] {
    PackageSet set;
    Console console;
    console.quiet = true;
    loadRepository(console, set, "i386");
    uint64_t start = bytesRead(proc);
    std::vector<std::unique_ptr<PackageFile>> found;
    discoverPackageFiles(console, "/flash/rw/pckg/", found);
    uint64_t discovered = bytesRead(proc);
    Manifest manifest;
    bool failed = false;
    size_t installed = upgradeDriver(console, set, manifest, 0, &failed).size();
    uint64_t end = bytesRead(proc);
    return std::to_string(found.size()) + " found, " + std::to_string(installed) + " installed" +
           (failed ? ", failed" : "") + "\n" + std::to_string(discovered - start) + "\n" +
           std::to_string(end - discovered) + "\n";
  });
  close(proc);
  size_t discovery = 0, upgrade = 0;
  ASSERT_EQ(text.substr(0, text.find('\n') + 1), "1 found, 1 installed\n") << text;
  ASSERT_EQ(std::sscanf(text.c_str() + text.find('\n') + 1, "%zu %zu", &discovery, &upgrade), 2);
  ASSERT_GT(upgrade, 0u) << "no read count here";
  // Discovery reads the header parts, not the payload (the file is 1 MiB).
  EXPECT_LT(discovery, 64u * 1024) << "of " << file.size();
  // The run (discovery included) reads the file once, and little else.
  EXPECT_GE(upgrade, file.size());
  EXPECT_LE(upgrade, file.size() * 105 / 100);
}

}  // namespace
