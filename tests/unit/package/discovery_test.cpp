/*
 * Runs discoverPackageFiles over a fake root and checks the results. The root holds valid
 * packages, a bundle, an image-only package, and many damaged or ignored entries. The test
 * compares the returned files and their parsed headers, and the broken files reported on the
 * console. Results are appended to one vector across calls, and a missing directory adds nothing
 * and logs no error. Standard output is captured and thrown away; errors are read from
 * console.messageLog.
 */
#include "package/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "package/format.h"
#include "support/fake_root.h"
#include "support/header_fixtures.h"
#include "support/in_root.h"
#include "ui/console.h"
#include "vpk/writer.h"

namespace {

using namespace header_fixtures;

TEST(Discovery, FindsGoodPackageFilesAndReportsBrokenOnes) {
  FakeRoot root;
  const std::string dir = "/rw/pckg/";
  // The same valid bytes are written under several names, so their lengths and descriptions match.
  std::string good = file(recipe("kite"));
  vpk::PackageRecipe imageOnly = recipe("disk");
  imageOnly.bulkData = "image";
  vpk::Container badName = vpk::packageContainer(recipe("../x"), {});
  vpk::Container noHeader = vpk::packageContainer(recipe("kite"), {});
  noHeader.parts.erase(noHeader.parts.begin());
  vpk::Container lyingCount = vpk::packageContainer(recipe("kite"), {});
  lyingCount.find(part::Depends)->data = vpk::recordListData({{"a"}}, 2);
  vpk::Container corruptPayload = vpk::packageContainer(recipe("rough"), {});
  corruptPayload.find(part::Payload)->data = "not zlib";  // not looked at here
  vpk::Container emptyBundle = vpk::bundleContainer(recipe("set"), std::nullopt, {}, {});

  root.write(dir + "kite.vpk", good);
  // .kpk files are found just like .vpk ones.
  root.write(dir + "kite.kpk", good);
  // A payload that does not inflate still lists, since only header parts are read here.
  root.write(dir + "rough.vpk", vpk::serialise(corruptPayload));
  root.write(dir + "disk.vpk", file(imageOnly));
  root.write(dir + "set.vpk", bundleFile("set", {recipe("a", 1), recipe("b", 2)}));
  // The suffix match is case-sensitive, a name that is only ".vpk" is skipped, and other
  // extensions are ignored. None of these appears in either list.
  root.write(dir + "kite.VPK", "ignored");
  root.write(dir + ".vpk", "ignored: a dot entry");
  root.write(dir + "notes.txt", "ignored");
  root.write(dir + "empty.vpk", "");
  // One byte too many or too few is enough to be reported broken, so the file length must match
  // the serialised container.
  root.write(dir + "longer.vpk", good + "x");
  root.write(dir + "shorter.vpk", good.substr(0, good.size() - 1));
  // This file differs from the good one only in its first four bytes, and that alone makes it
  // broken.
  root.write(dir + "magic.vpk", "\xBA\xD0\xF1\x1E" + good.substr(4));
  root.write(dir + "badname.vpk", vpk::serialise(badName));
  root.write(dir + "noheader.vpk", vpk::serialise(noHeader));
  root.write(dir + "count.vpk", vpk::serialise(lyingCount));
  // A bundle with no members and a truncated bundle are both broken.
  root.write(dir + "nomember.vpk", vpk::serialise(emptyBundle));
  root.write(dir + "cutmember.vpk", cutBundle("set", {recipe("a"), recipe("b")}, 1));
  // A directory with a package name is reported broken rather than skipped.
  root.makeDir(dir + "folder.vpk");

  std::vector<std::unique_ptr<PackageFile>> found;
  Console console;
  testing::internal::CaptureStdout();
  discoverPackageFiles(console, root.host(dir), found);
  discoverPackageFiles(console, root.host("/missing/"), found);  // silent
  testing::internal::GetCapturedStdout();

  std::vector<std::string> goodLines;
  for (const auto& f : found) {
    // Each found file becomes its name relative to the scanned directory, its length and
    // describe() text, with any bundle members after bars.
    std::string line = f->path.substr(root.host(dir).size()) + " " + std::to_string(f->length) +
                       ": " + describe(*f);
    for (const auto& m : f->members) line += " | " + describe(*m);
    goodLines.push_back(line);
  }
  const std::string size = std::to_string(good.size());
  // Both sides are sorted so the order in which files are found does not matter.
  EXPECT_EQ(sorted(goodLines),
            sorted({
                "kite.vpk " + size + ": kite 117506048 powerpc [note of kite] dep:base",
                "kite.kpk " + size + ": kite 117506048 powerpc [note of kite] dep:base",
                "rough.vpk " + std::to_string(vpk::serialise(corruptPayload).size()) +
                    ": rough 117506048 powerpc [note of rough] dep:base",
                "disk.vpk " + std::to_string(file(imageOnly).size()) +
                    ": disk 117506048 powerpc [note of disk] dep:base image-only",
                "set.vpk " + std::to_string(bundleFile("set", {recipe("a", 1), recipe("b", 2)}).size()) +
                    ": set 117506048 powerpc [note of set] dep:base bundle | a 1 powerpc [note of a] "
                    "dep:base | b 2 powerpc [note of b] dep:base",
            }));
  std::vector<std::string> broken;
  for (const char* name : {"empty.vpk", "longer.vpk", "shorter.vpk", "magic.vpk", "badname.vpk",
                           "noheader.vpk", "count.vpk", "nomember.vpk", "cutmember.vpk",
                           "folder.vpk"})
    broken.push_back(std::string("ERROR: broken package ") + name);
  // Each broken file gives exactly one error line naming it, and ignored entries give none.
  EXPECT_EQ(sorted(console.messageLog), sorted(broken));
}

}  // namespace
