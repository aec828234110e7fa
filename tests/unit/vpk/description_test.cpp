#include "vpk/description.h"

#include <gtest/gtest.h>

#include <functional>

#include "model/version.h"
#include "support/describe_package.h"

using vpk::Description;
using vpk::DescriptionKind;
using vpk::PayloadSource;

namespace {

const char kMinimal[] = "name: kite\nversion: 7.1\n";

// Parses a package description made of the minimal lines plus extra.
bool parsePackage(const std::string& extra, Description& out, std::string* error = nullptr) {
  return vpk::parseDescription(kMinimal + extra, "kite.desc", DescriptionKind::Package, out, error);
}

std::string errorOf(const std::string& text, DescriptionKind kind = DescriptionKind::Package) {
  Description d;
  std::string error;
  if (vpk::parseDescription(text, "kite.desc", kind, d, &error)) return "(accepted)";
  return error;
}

}  // namespace

TEST(DescriptionParser, FullPackageDescription) {
  Description d;
  std::string error;
  ASSERT_TRUE(vpk::parseDescription(
      "# a comment\n"
      "\n"
      "name: kite\n"
      "version: 7.1beta3\n"
      "build-time: 2021-06-01 12:00:00\n"
      "flags: boot-image 0x100\n"
      "text24: first\n"
      "architecture: powerpc\n"
      "text2:\n"
      "note:   flies  high  \n"
      "depends: system >= 6.40 <= 7.0\n"
      "depends: wind\n"
      "provides: gust =7.1 priority -3\n"
      "conflicts: anchor <= 6.49.9\n"
      "image-only: yes\n"
      "file: 2 0755 bin/kite build/kite\n"
      "files: root /etc\n"
      "digest: sha1\n"
      "signature: legacy\n"
      "unrecorded: yes\n",
      "kite.desc", DescriptionKind::Package, d, &error))
      << error;
  const vpk::PackageRecipe& s = d.recipe;
  EXPECT_EQ(s.name, "kite");
  EXPECT_EQ(s.version, makeVersion(7, 1, 'b', 3));
  EXPECT_EQ(s.buildTime, 1622548800u);
  EXPECT_TRUE(d.buildTimeSet);
  EXPECT_EQ(s.flags, 0x101u);
  EXPECT_EQ(s.text24, "first");
  EXPECT_EQ(s.architecture, "powerpc");
  EXPECT_EQ(s.text2, "");
  EXPECT_EQ(s.note, "flies  high");
  ASSERT_TRUE(s.depends && s.provides && s.conflicts);
  EXPECT_EQ(describeRecords(*s.depends), describeRecords({{"system", 0x06286600, 0x07006600, 0},
                                                          {"wind", 0, 0, 0}}));
  EXPECT_EQ(describeRecords(*s.provides), describeRecords({{"gust", 0x07016600, 0x07016600, -3}}));
  EXPECT_EQ(describeRecords(*s.conflicts), describeRecords({{"anchor", 0, 0x06316609, 0}}));
  EXPECT_TRUE(d.imageOnly);
  EXPECT_FALSE(d.bulkData);
  EXPECT_FALSE(s.sha256);
  EXPECT_EQ(s.signature, vpk::SignatureKind::Legacy);
  EXPECT_EQ(d.magic, kUnrecordedMagic);
  ASSERT_EQ(d.payload.size(), 2u);
  EXPECT_EQ(d.payload[0].kind, PayloadSource::Kind::File);
  EXPECT_EQ(d.payload[0].hardwareClass, 2);
  EXPECT_EQ(d.payload[0].mode, 0x81EDu);
  EXPECT_EQ(d.payload[0].name, "bin/kite");
  EXPECT_EQ(d.payload[0].source, "build/kite");
  EXPECT_EQ(d.payload[1].kind, PayloadSource::Kind::Tree);
  EXPECT_EQ(d.payload[1].source, "root");
  EXPECT_EQ(d.payload[1].name, "/etc");
}

TEST(DescriptionParser, DefaultsOfWhatIsLeftUnsaid) {
  Description d;
  ASSERT_TRUE(parsePackage("", d));
  EXPECT_TRUE(d.recipe.sha256);
  EXPECT_EQ(d.recipe.signature, vpk::SignatureKind::Full);
  EXPECT_EQ(d.recipe.flags, 0u);
  EXPECT_FALSE(d.recipe.architecture);
  EXPECT_FALSE(d.recipe.depends);
  EXPECT_FALSE(d.buildTimeSet);
  EXPECT_EQ(d.magic, kPackageMagic);
  EXPECT_FALSE(d.imageOnly);
  EXPECT_TRUE(d.payload.empty());
  EXPECT_FALSE(d.recipe.bundleHeader);
}

TEST(DescriptionParser, GoodLines) {
  struct Case {
    const char* line;
    std::function<void(const Description&)> check;
  } cases[] = {
      {"build-time: 0", [](const Description& d) { EXPECT_EQ(d.recipe.buildTime, 0u); }},
      {"build-time: 4294967295", [](const Description& d) { EXPECT_EQ(d.recipe.buildTime, 0xFFFFFFFFu); }},
      {"build-time: 1970-01-01 00:00:00", [](const Description& d) { EXPECT_EQ(d.recipe.buildTime, 0u); }},
      {"flags: 3", [](const Description& d) { EXPECT_EQ(d.recipe.flags, 3u); }},
      {"flags: no-metadata", [](const Description& d) { EXPECT_EQ(d.recipe.flags, 2u); }},
      {"flags: 0xFFFFFFFF", [](const Description& d) { EXPECT_EQ(d.recipe.flags, 0xFFFFFFFFu); }},
      {"note:", [](const Description& d) { EXPECT_EQ(d.recipe.note, ""); }},
      {"note: a: b # not a comment", [](const Description& d) { EXPECT_EQ(d.recipe.note, "a: b # not a comment"); }},
      {"  architecture  :  mipsbe ", [](const Description& d) { EXPECT_EQ(d.recipe.architecture, "mipsbe"); }},
      {"depends: a>=1.0<=2.0",
       [](const Description& d) {
         EXPECT_EQ(describeRecords(*d.recipe.depends), describeRecords({{"a", 0x01006600, 0x02006600, 0}}));
       }},
      {"depends: sixteen-bytes-nm = 7.0rc",
       [](const Description& d) {
         EXPECT_EQ(describeRecords(*d.recipe.depends),
                   describeRecords({{"sixteen-bytes-nm", 0x07006300, 0x07006300, 0}}));
       }},
      {"provides: x priority 2147483647",
       [](const Description& d) { EXPECT_EQ((*d.recipe.provides)[0].priority, 2147483647); }},
      {"file: any 644 a/b src",
       [](const Description& d) {
         EXPECT_EQ(d.payload[0].hardwareClass, 0);
         EXPECT_EQ(d.payload[0].mode, 0x81A4u);
       }},
      {"file: 4 07777 x y", [](const Description& d) { EXPECT_EQ(d.payload[0].mode, 0x8FFFu); }},
      {"file: 0 0 /abs/x y", [](const Description& d) { EXPECT_EQ(d.payload[0].mode, 0x8000u); }},
      {"files: dir", [](const Description& d) { EXPECT_EQ(d.payload[0].name, ""); }},
      {"files: dir /", [](const Description& d) { EXPECT_EQ(d.payload[0].name, "/"); }},
      {"files: dir usr/lib/", [](const Description& d) { EXPECT_EQ(d.payload[0].name, "usr/lib"); }},
      {"bulk-data: image.bin", [](const Description& d) { EXPECT_EQ(d.bulkData, "image.bin"); }},
      {"digest: sha256", [](const Description& d) { EXPECT_TRUE(d.recipe.sha256 && d.digestSet); }},
      {"signature: none", [](const Description& d) { EXPECT_EQ(d.recipe.signature, vpk::SignatureKind::None); }},
      {"unrecorded: no", [](const Description& d) { EXPECT_EQ(d.magic, kPackageMagic); }},
  };
  for (const Case& c : cases) {
    Description d;
    std::string error;
    EXPECT_TRUE(parsePackage(std::string(c.line) + "\n", d, &error)) << c.line << ": " << error;
    c.check(d);
  }
}

TEST(DescriptionParser, BadLinesNameTheLineAndTheProblem) {
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"nonsense", "kite.desc:3: expected \"key: value\""},
      {"nmae: kite", "kite.desc:3: unknown key \"nmae\" (did you mean \"name\"?)"},
      {"depend: wind", "kite.desc:3: unknown key \"depend\" (did you mean \"depends\"?)"},
      {"Version: 7.1", "kite.desc:3: unknown key \"Version\" (did you mean \"version\"?)"},
      {"colour: red", "kite.desc:3: unknown key \"colour\""},
      {"x: y", "kite.desc:3: unknown key \"x\""},
      {"name: other", "kite.desc:3: \"name\" is given twice"},
      {"member: a.desc", "kite.desc:3: \"member\" does not belong in a package description"},
      {"flags:", "kite.desc:3: \"flags\" needs a value"},
      {"build-time: yesterday",
       "kite.desc:3: bad build time \"yesterday\" (seconds since 1970, or YYYY-MM-DD HH:MM:SS in UTC)"},
      {"build-time: 4294967296",
       "kite.desc:3: bad build time \"4294967296\" (seconds since 1970, or YYYY-MM-DD HH:MM:SS in UTC)"},
      {"build-time: 2106-02-08 00:00:00",
       "kite.desc:3: bad build time \"2106-02-08 00:00:00\" (seconds since 1970, or YYYY-MM-DD HH:MM:SS in UTC)"},
      {"flags: loud", "kite.desc:3: bad flag \"loud\" (boot-image, no-metadata or a number)"},
      {"depends: system > 6.40",
       "kite.desc:3: version bounds are inclusive: use >= or <=, not \">\""},
      {"depends: system < 7.0", "kite.desc:3: version bounds are inclusive: use >= or <=, not \"<\""},
      {"depends: system >= 7.0 >= 7.1", "kite.desc:3: a bound is given twice"},
      {"depends: system = 7.0 <= 7.1", "kite.desc:3: a bound is given twice"},
      {"depends: system >= 7.1 <= 7.0", "kite.desc:3: the lower bound is above the upper bound"},
      {"depends: system >=", "kite.desc:3: expected a version after \">=\""},
      {"depends: system >= 7.x",
       "kite.desc:3: bad version \"7.x\" (each number 0 to 255; write it like 6.45.9, 6.45, 7.1beta3 or 7.0rc1)"},
      {"depends: >= 7.0", "kite.desc:3: expected a name"},
      {"depends: system >= >= 7.0", "kite.desc:3: expected a version after \">=\""},
      {"depends: system 7.0", "kite.desc:3: unexpected \"7.0\" (expected >=, <=, = or priority)"},
      {"depends: system => 7.0", "kite.desc:3: unknown operator \"=>\""},
      {"provides: x priority", "kite.desc:3: expected: priority <number>"},
      {"provides: x priority high", "kite.desc:3: bad priority \"high\""},
      {"provides: x priority 2147483648", "kite.desc:3: bad priority \"2147483648\""},
      {"depends: a-name-of-17-bytes", "kite.desc:3: name \"a-name-of-17-bytes\" is longer than 16 bytes"},
      {"file: any 0644 bin/x", "kite.desc:3: expected: file: <hwclass> <mode> <path-in-package> <source-path>"},
      {"file: 5 0644 bin/x x", "kite.desc:3: bad hardware class \"5\" (any, or 0 to 4)"},
      {"file: any 0888 bin/x x", "kite.desc:3: bad mode \"0888\" (octal permission bits such as 0644)"},
      {"file: any 10644 bin/x x", "kite.desc:3: bad mode \"10644\" (octal permission bits such as 0644)"},
      {"file: any 0644 ../x x",
       "kite.desc:3: path in package \"../x\" cannot be used: a \"..\" component would leave /flash"},
      {"file: any 0644 a/../../x x",
       "kite.desc:3: path in package \"a/../../x\" cannot be used: a \"..\" component would leave /flash"},
      {"file: any 0644 bin/ x",
       "kite.desc:3: path in package \"bin/\" cannot be used: it ends in \"/\" (an entry is a file)"},
      {"file: any 0644 ./x x",
       "kite.desc:3: path in package \"./x\" cannot be used: a \".\" component (the installer refuses it)"},
      {"file: any 0644 a//x x",
       "kite.desc:3: path in package \"a//x\" cannot be used: an empty component (the installer refuses it)"},
      {"file: any 0644 //x x",
       "kite.desc:3: path in package \"//x\" cannot be used: an empty component (the installer refuses it)"},
      {"file: any 0644 a\x7f" "b x",
       "kite.desc:3: path in package \"a\x7f" "b\" cannot be used: it holds a control character"},
      {"files: a b c", "kite.desc:3: expected: files: <source-directory> [<path-in-package>]"},
      {"files: a ..",
       "kite.desc:3: path in package \"..\" cannot be used: a \"..\" component would leave /flash"},
      {"files: a x/./y",
       "kite.desc:3: path in package \"x/./y\" cannot be used: a \".\" component (the installer refuses it)"},
      {"digest: md5", "kite.desc:3: bad digest \"md5\" (sha1 or sha256)"},
      {"signature: eddsa", "kite.desc:3: bad signature \"eddsa\" (legacy+eddsa, legacy or none)"},
      {"unrecorded: 1", "kite.desc:3: expected yes or no, not \"1\""},
      {"image-only: true", "kite.desc:3: expected yes or no, not \"true\""},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(kMinimal + std::string(c.line) + "\n"), c.error) << c.line;
}

TEST(DescriptionParser, NamesAndVersionsThePackageNeeds) {
  EXPECT_EQ(errorOf("version: 7.1\n"), "kite.desc: the description has no name");
  EXPECT_EQ(errorOf("name: kite\n"), "kite.desc: the description has no version");
  EXPECT_EQ(errorOf("name: seventeen-bytes-x\nversion: 7.1\n"),
            "kite.desc:1: name \"seventeen-bytes-x\" is longer than 16 bytes");
  for (const char* name : {"a/b", "..", "a b", "\x01"})
    EXPECT_EQ(errorOf("name: " + std::string(name) + "\n"),
              "kite.desc:1: name \"" + std::string(name) + "\" cannot be used");
  // Trimming happens before the check, so "a b" above is the only blank case.
  EXPECT_EQ(errorOf("name: kite\nversion: 7.1.256\n"),
            "kite.desc:2: bad version \"7.1.256\" (each number 0 to 255; write it like 6.45.9, 6.45, 7.1beta3 or 7.0rc1)");
}

TEST(DescriptionParser, BundleDescriptions) {
  Description d;
  std::string error;
  ASSERT_TRUE(vpk::parseDescription("name: corvidax\nversion: 7.1\nmember: a.desc\n"
                                    "member: sub/b.desc\nmember-list: b\nbulk-data: x\n",
                                    "b.desc", DescriptionKind::Bundle, d, &error))
      << error;
  EXPECT_TRUE(d.recipe.bundleHeader);
  EXPECT_EQ(d.members, (std::vector<std::string>{"a.desc", "sub/b.desc"}));
  ASSERT_TRUE(d.memberList);
  EXPECT_EQ(describeRecords(*d.memberList), describeRecords({{"b", 0, 0, 0}}));

  EXPECT_EQ(errorOf("name: r\nversion: 7.1\n", DescriptionKind::Bundle),
            "kite.desc: a bundle needs at least one member");
  EXPECT_EQ(errorOf("name: r\nversion: 7.1\nmember: a\nfile: any 0644 x y\n", DescriptionKind::Bundle),
            "kite.desc:4: \"file\" does not belong in a bundle description");
  EXPECT_EQ(errorOf("name: r\nversion: 7.1\nmember: a\nsignature: none\n", DescriptionKind::Bundle),
            "kite.desc:4: \"signature\" does not belong in a bundle description");
  // The nearest key a bundle takes.
  EXPECT_EQ(errorOf("name: r\nversion: 7.1\nmembers: a\n", DescriptionKind::Bundle),
            "kite.desc:3: unknown key \"members\" (did you mean \"member\"?)");
}
