#include "package/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "package/format.h"
#include "support/fake_root.h"
#include "support/in_root.h"
#include "vpk/writer.h"

namespace {

vpk::PackageRecipe recipe(const std::string& name, uint32_t version = 0x07010000) {
  vpk::PackageRecipe s;
  s.name = name;
  s.version = version;
  s.buildTime = 100;
  s.architecture = "powerpc";
  s.note = "note of " + name;
  s.depends = std::vector<DependencyRecord>{{"base", 5, 0, 0}};
  vpk::PayloadEntry entry;
  entry.name = "bin/" + name;
  entry.data = "data";
  s.payload = std::vector<vpk::PayloadEntry>{entry};
  return s;
}

// A bundle whose file ends 10 bytes into the header part of member `cutAt`.
std::string cutBundle(const std::string& name, const std::vector<vpk::PackageRecipe>& members,
                      size_t cutAt) {
  vpk::Container c = vpk::bundleContainer(recipe(name), std::nullopt, members, {});
  vpk::Part* header = c.find(part::Header, cutAt);
  header->sizeField = static_cast<uint32_t>(header->data.size());
  header->data.resize(10);
  c.parts.erase(c.parts.begin() + (header - c.parts.data()) + 1, c.parts.end());
  return vpk::serialise(c);
}

std::string file(const vpk::PackageRecipe& s) { return vpk::serialise(vpk::packageContainer(s, {})); }

std::string bundleFile(const std::string& name, const std::vector<vpk::PackageRecipe>& members) {
  return vpk::serialise(vpk::bundleContainer(recipe(name), std::nullopt, members, {}));
}

// One line per record: what discovery and the stored-image reader fill.
std::string describe(const PackageInfo& p) {
  std::string text = p.name + " " + std::to_string(p.version) + " " + p.architecture + " [" +
                     p.note + "]";
  for (const DependencyRecord& d : p.depends) text += " dep:" + d.name;
  if (p.isBundle) text += " bundle";
  if (p.imageOnly) text += " image-only";
  if (const auto* package = dynamic_cast<const Package*>(&p); package && !package->bundle.name.empty())
    text += " in:" + package->bundle.name + "/" + std::to_string(package->bundle.minVersion) + "/" +
            std::to_string(package->bundle.maxVersion);
  return text;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(Discovery, FindsGoodPackageFilesAndReportsBrokenOnes) {
  FakeRoot root;
  const std::string dir = "/rw/pckg/";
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
  root.write(dir + "kite.kpk", good);
  root.write(dir + "rough.vpk", vpk::serialise(corruptPayload));
  root.write(dir + "disk.vpk", file(imageOnly));
  root.write(dir + "set.vpk", bundleFile("set", {recipe("a", 1), recipe("b", 2)}));
  root.write(dir + "kite.VPK", "ignored");
  root.write(dir + ".vpk", "ignored: a dot entry");
  root.write(dir + "notes.txt", "ignored");
  root.write(dir + "empty.vpk", "");
  root.write(dir + "longer.vpk", good + "x");
  root.write(dir + "shorter.vpk", good.substr(0, good.size() - 1));
  root.write(dir + "magic.vpk", "\xBA\xD0\xF1\x1E" + good.substr(4));
  root.write(dir + "badname.vpk", vpk::serialise(badName));
  root.write(dir + "noheader.vpk", vpk::serialise(noHeader));
  root.write(dir + "count.vpk", vpk::serialise(lyingCount));
  root.write(dir + "nomember.vpk", vpk::serialise(emptyBundle));
  root.write(dir + "cutmember.vpk", cutBundle("set", {recipe("a"), recipe("b")}, 1));
  root.makeDir(dir + "folder.vpk");

  std::vector<std::unique_ptr<PackageFile>> found;
  PackageSet& set = PackageSet::instance();
  set.messageLog.clear();
  testing::internal::CaptureStdout();
  discoverPackageFiles(root.host(dir), found);
  discoverPackageFiles(root.host("/missing/"), found);  // silent
  testing::internal::GetCapturedStdout();

  std::vector<std::string> goodLines;
  for (const auto& f : found) {
    std::string line = f->path.substr(root.host(dir).size()) + " " + std::to_string(f->length) +
                       ": " + describe(*f);
    for (const auto& m : f->members) line += " | " + describe(*m);
    goodLines.push_back(line);
  }
  const std::string size = std::to_string(good.size());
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
  EXPECT_EQ(sorted(set.messageLog), sorted(broken));
}

TEST(Discovery, StoredImages) {
  FakeRoot root;
  const std::string pdb = "/flash/var/pdb/";
  vpk::PackageRecipe alpha = recipe("alpha");
  root.write(pdb + "alpha/image", file(alpha));
  root.write(pdb + "set/image", bundleFile("set", {recipe("a", 1), recipe("b", 2)}));
  root.write(pdb + "cut/image", cutBundle("cut", {recipe("c", 3), recipe("d", 4)}, 1));
  root.write(pdb + "garbage/image", "no package");
  root.write(pdb + "evil/image", file(recipe("../x")));
  root.makeDir(pdb + "noimage");
  root.write(pdb + ".hidden/image", file(recipe("hidden")));
  root.write("/rw/pckg/.images/alpha", file(recipe("other")));

  auto load = [&](const std::string& prefix, bool usePrefix) {
    return callInRoot(root, [&] {
      PackageSet set;
      std::string text = readStoredImages(set, prefix, usePrefix) ? "" : "false\n";
      for (const auto& p : set.packages) text += describe(*p) + "\n";
      return text;
    });
  };
  std::string text = load("/flash/var/pdb/", false);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  // Every record read from a stored image has the architecture i386.
  EXPECT_EQ(sorted(lines), sorted({
                               "alpha 117506048 i386 [note of alpha] dep:base",
                               "a 1 i386 [note of a] dep:base in:set/117506048/117506048",
                               "b 2 i386 [note of b] dep:base in:set/117506048/117506048",
                               "set 117506048 i386 [note of set] dep:base bundle",
                               "c 3 i386 [note of c] dep:base in:cut/117506048/117506048",
                               "cut 117506048 i386 [note of cut] dep:base bundle",
                               "garbage 0  []",
                               "evil 117506048  []",
                           }))
      << text;
  // Members come before their bundle, in file order.
  auto index = [&](const std::string& start) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.rfind(start, 0) == 0; }) -
           lines.begin();
  };
  EXPECT_LT(index("a "), index("b "));
  EXPECT_LT(index("b "), index("set "));
  EXPECT_LT(index("c "), index("cut "));

  std::string prefixed = load("/rw/pckg/.images/", true);
  EXPECT_NE(prefixed.find("other 117506048 i386 [note of other] dep:base\n"), std::string::npos)
      << prefixed;
  EXPECT_EQ(std::count(prefixed.begin(), prefixed.end(), '\n'), 1);

  FakeRoot empty;
  EXPECT_EQ(callInRoot(empty, [] {
              PackageSet set;
              return readStoredImages(set, "/flash/var/pdb/", false) ? "true" : "false";
            }),
            "false");
}

}  // namespace
