/*
 * Tests readStoredImages, which turns package images into records appended to a PackageSet. With
 * usePrefix false it reads the image file inside each directory under the prefix; with usePrefix
 * true it reads a file of the same name directly under the prefix. An image whose bytes do not
 * match the digest in its database directory is warned about and its name added to the ignored set
 * instead of being read. The load helper flattens records, console messages and ignored names into
 * lines for comparison.
 */
#include "db/stored_images.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "support/fake_root.h"
#include "support/header_fixtures.h"
#include "support/in_root.h"
#include "support/packages.h"
#include "ui/console.h"

namespace {

using namespace header_fixtures;

const std::string pdb = "/flash/var/pdb/";

// The records readStoredImages appends, one line each, then its warnings.
std::string load(const FakeRoot& root, const std::string& prefix, bool usePrefix) {
  return callInRoot(root, [&] {
    PackageSet set;
    Console console;
    std::ostringstream shown;
    std::streambuf* saved = std::cout.rdbuf(shown.rdbuf());
    std::set<std::string> ignored;
    // A false return appears as a leading line; the only such case here is a root with no database
    // directory.
    std::string text = readStoredImages(console, set, prefix, usePrefix, &ignored) ? "" : "false\n";
    for (const auto& p : set.packages) text += describe(*p) + "\n";
    for (const std::string& line : console.messageLog) text += line + "\n";
    for (const std::string& name : ignored) text += "ignored " + name + "\n";
    std::cout.rdbuf(saved);
    return text;
  });
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  // Splits on line feeds; any text after the last line feed is dropped.
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    out.push_back(text.substr(at, end - at));
  return out;
}

TEST(StoredImages, MembersBeforeTheirBundleAndPrefixedImages) {
  FakeRoot root;
  const std::string alpha = file(recipe("alpha"));
  writeStoredImage(root, "alpha", alpha);
  writeStoredImage(root, "set", bundleFile("set", {recipe("a", 1), recipe("b", 2)}));
  // In the expected lines member d yields no record, while c and the bundle cut do.
  writeStoredImage(root, "cut", cutBundle("cut", {recipe("c", 3), recipe("d", 4)}, 1));
  writeStoredImage(root, "garbage", "no package");
  // The record keeps the directory name evil and, like the unreadable garbage image, shows no
  // architecture or note; garbage also has version 0.
  writeStoredImage(root, "evil", file(recipe("../x")));
  // A database directory without an image gives no record, and neither does the hidden one.
  root.makeDir(pdb + "noimage");
  writeStoredImage(root, ".hidden", file(recipe("hidden")));
  root.write("/rw/pckg/.images/alpha", alpha);

  const std::string text = load(root, "/flash/var/pdb/", false);
  std::vector<std::string> found = lines(text);
  // Every record read from a stored image has the architecture i386.
  EXPECT_EQ(sorted(found), sorted({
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
    // Index of the first line starting with the text; a missing line gives found.size().
    return std::find_if(found.begin(), found.end(),
                        [&](const std::string& l) { return l.rfind(start, 0) == 0; }) -
           found.begin();
  };
  EXPECT_LT(index("a "), index("b "));
  EXPECT_LT(index("b "), index("set "));
  EXPECT_LT(index("c "), index("cut "));

  // Only alpha has a file under /rw/pckg/.images, so it is the only record.
  EXPECT_EQ(load(root, "/rw/pckg/.images/", true), "alpha 117506048 i386 [note of alpha] dep:base\n");

  FakeRoot empty;
  EXPECT_EQ(load(empty, "/flash/var/pdb/", false), "false\n");
}

// An image is read only as the bytes its install kept: what no longer
// matches its digest, or has none, is ignored and said so; what is no file
// of its own is no image.
TEST(StoredImages, OnlyImagesMatchingTheirDigestAreRead) {
  FakeRoot root;
  const std::string kept = file(recipe("kept"));
  const std::string other = file(recipe("other"));
  writeStoredImage(root, "kept", kept);
  // The boot image package's image is the link to the boot image.
  root.write("/flash/bootimage", file(recipe("kernel")));
  // The link to /flash/bootimage is accepted as the kernel's image, while the link at linked/image
  // pointing elsewhere is skipped with no warning.
  root.symlink("/flash/bootimage", pdb + "kernel/image");
  root.write(pdb + "kernel/digest", imageDigestFile(file(recipe("kernel"))));

  root.write(pdb + "swapped/image", other);
  root.write(pdb + "swapped/digest", imageDigestFile(kept));
  root.write(pdb + "nodigest/image", kept);
  writeStoredImage(root, "baddigest", kept);
  // The same length as a valid digest file, but with different content.
  root.write(pdb + "baddigest/digest", imageDigestFile(kept).substr(1) + "0");
  // A link elsewhere, and a FIFO, are no image: nothing to say.
  writeStoredImage(root, "linked", kept);
  root.write("/flash/elsewhere", kept);
  // The image that writeStoredImage put there is removed first so the link can take its path.
  std::remove(root.host(pdb + "linked/image").c_str());
  root.symlink("/flash/elsewhere", pdb + "linked/image");
  root.makeDir(pdb + "fifo");
  root.write(pdb + "fifo/digest", imageDigestFile(""));
  // No writer ever opens this FIFO, so a blocking open for reading would hang the test; it gives
  // no record and no warning.
  ASSERT_EQ(mkfifo(root.host(pdb + "fifo/image").c_str(), 0600), 0);
  // Other bytes under the name kept: read from /rw/pckg/.images, they are checked against kept's
  // digest and refused.
  root.write("/rw/pckg/.images/kept", other);

  EXPECT_EQ(sorted(lines(load(root, pdb, false))),
            sorted({
                "kept 117506048 i386 [note of kept] dep:base",
                "kernel 117506048 i386 [note of kernel] dep:base",
                "WARNING: ignoring /flash/var/pdb/swapped/image: it is not the image that was installed",
                "WARNING: ignoring /flash/var/pdb/nodigest/image: it is not the image that was installed",
                "WARNING: ignoring /flash/var/pdb/baddigest/image: it is not the image that was installed",
                "ignored baddigest",
                "ignored nodigest",
                "ignored swapped",
            }));
  EXPECT_EQ(load(root, "/rw/pckg/.images/", true),
            "WARNING: ignoring /rw/pckg/.images/kept: it is not the image that was installed\n"
            "ignored kept\n");
}

}  // namespace
