/*
 * Pins the text form of packed version codes and its parser. The cases show which release types
 * print a suffix and when the build is shown. They also check that malformed text is refused
 * without touching the output, and that alpha, beta, rc and final codes survive printing and
 * parsing back. makeVersion builds each code from major, minor, a type letter and a build number.
 */
#include "model/version.h"

#include <gtest/gtest.h>

#include "model/package.h"

// Finals show a nonzero build after a dot. Alpha, beta and rc show their word, then the build
// unless it is 0 (7.0beta). A type of 0 puts the build straight after the minor, so makeVersion(7,
// 1, 0, 3) prints as 7.13, the same text as minor 13.
TEST(VersionText, FormsOfEachReleaseType) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {makeVersion(6, 45, 'f', 0), "6.45"},
      {makeVersion(6, 45, 'f', 1), "6.45.1"},
      {makeVersion(6, 45, 'f', 9), "6.45.9"},
      {makeVersion(7, 1, 'b', 3), "7.1beta3"},
      {makeVersion(7, 0, 'b', 0), "7.0beta"},
      {makeVersion(7, 0, 'a', 255), "7.0alpha255"},
      {makeVersion(7, 0, 'c', 0), "7.0rc"},
      {makeVersion(7, 1, 'c', 1), "7.1rc1"},
      {makeVersion(7, 1, 0, 3), "7.13"},
      {makeVersion(7, 1, 0, 0), "7.1"},
      {0, "0.0"},
      {0xFFFFFFFFu, "255.255255"},
  };
  for (const Case& c : cases) EXPECT_STREQ(versionText(c.code), c.text) << std::hex << c.code;
}

// versionText returns a pointer into one buffer that every call rewrites, so a caller must copy
// the text before formatting another version.
TEST(VersionText, ResultIsOverwrittenByTheNextCall) {
  const char* first = versionText(makeVersion(1, 2, 'f', 0));
  versionText(makeVersion(3, 4, 'f', 0));
  EXPECT_STREQ(first, "3.4");
}

// Codes compare as plain unsigned integers: within one major.minor, beta is below rc and rc below
// final. A higher minor beats any release type of a lower one.
TEST(VersionOrder, ReleaseTypesOrderWithinOneMinor) {
  EXPECT_LT(makeVersion(7, 1, 'c', 1), makeVersion(7, 1, 'f', 0));
  EXPECT_LT(makeVersion(7, 1, 'f', 0), makeVersion(7, 1, 'f', 1));
  EXPECT_LT(makeVersion(7, 1, 'b', 9), makeVersion(7, 1, 'c', 1));
  EXPECT_LT(makeVersion(6, 255, 'f', 255), makeVersion(7, 0, 'a', 1));
}

TEST(PackageTexts, NameAndVersionForms) {
  Package package("routing");
  package.version = makeVersion(6, 45, 'f', 9);
  EXPECT_EQ(packageText(package), "routing-6.45.9");
  EXPECT_EQ(packageLabel(package), "routing-6.45.9");

  Package unversioned("x");
  // A version of 0 still prints, as 0.0.
  EXPECT_EQ(packageText(unversioned), "x-0.0");

  // The fields are name, minimum, maximum and priority; refText adds a version only when the
  // minimum is nonzero.
  DependencyRecord bare{"system", 0, 0, 0};
  EXPECT_EQ(refText(bare), "system");
  DependencyRecord bound{"system", makeVersion(7, 1, 'b', 3), 0, 0};
  EXPECT_EQ(refText(bound), "system-7.1beta3");

  package.bundle = {"corvidax", makeVersion(6, 46, 'f', 0), makeVersion(6, 46, 'f', 0), 0};
  // Once the package belongs to a bundle, packageLabel names the bundle and its version instead of
  // the package's own.
  EXPECT_EQ(packageLabel(package), "corvidax-6.46");
}

// "0.0" parses as a final release, so its code differs from the 0 that also prints as 0.0. Text
// and code are therefore not one-to-one for every code.
TEST(VersionParse, TextsGiveTheirCodes) {
  struct Case {
    const char* text;
    uint32_t code;
  } cases[] = {
      {"6.45.9", makeVersion(6, 45, 'f', 9)},
      {"6.45", makeVersion(6, 45, 'f', 0)},
      {"6.45.0", makeVersion(6, 45, 'f', 0)},
      {"7.1beta3", makeVersion(7, 1, 'b', 3)},
      {"7.0beta", makeVersion(7, 0, 'b', 0)},
      {"7.0alpha255", makeVersion(7, 0, 'a', 255)},
      {"7.0rc", makeVersion(7, 0, 'c', 0)},
      {"7.1rc1", makeVersion(7, 1, 'c', 1)},
      {"0.0", 0x00006600},
      {"255.255.255", makeVersion(255, 255, 'f', 255)},
  };
  for (const Case& c : cases) {
    uint32_t code = 0;
    EXPECT_TRUE(parseVersionText(c.text, code)) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
  }
}

TEST(VersionParse, MalformedTextsAreRefusedAndLeaveTheCode) {
  for (const char* text :
       {"", "7", "7.", ".1", "7.1.", "7.1..1", "7.1.1.1", "256.0", "7.256", "7.1.256", "7.1beta256",
        "7.1gamma", "7.1Beta3", "7.1beta3x", " 7.1", "7.1 ", "-7.1", "+7.1", "7.1rc-1", "7,1",
        "99999999999.1"}) {
    // Each refusal must leave this preset value untouched. The text must match exactly: no signs,
    // spaces, capitalised type words, trailing characters, extra components, or parts above 255.
    uint32_t code = 0x12345678;
    EXPECT_FALSE(parseVersionText(text, code)) << '"' << text << '"';
    EXPECT_EQ(code, 0x12345678u) << text;
  }
}

TEST(VersionParse, EveryPrintedCodeReadsBack) {
  // Final, alpha, beta and rc codes survive the trip through their text.
  for (char type : {'a', 'b', 'c', 'f'})
    for (unsigned major : {0u, 7u, 255u})
      for (unsigned minor : {0u, 1u, 45u, 255u})
        for (unsigned build : {0u, 1u, 9u, 10u, 255u}) {
          uint32_t code = makeVersion(major, minor, type, build);
          uint32_t back = 0;
          // Only the a, b, c and f types are round-tripped; the type-0 form can read back as a
          // different code.
          ASSERT_TRUE(parseVersionText(versionText(code), back)) << versionText(code);
          EXPECT_EQ(back, code) << versionText(code);
        }
}
