#include "db/stored_images.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_root.h"
#include "support/header_fixtures.h"
#include "support/in_root.h"

namespace {

using namespace header_fixtures;

TEST(StoredImages, MembersBeforeTheirBundleAndPrefixedImages) {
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
