/*
 * Tests parseTrustText on trust key text: comment and blank lines, the eddsa-public,
 * legacy-public, sha-iv and sha-k lines, and secret lines of signing files that it skips. Each
 * kind of bad line yields one error naming its line number. The last test checks that the
 * compiled-in trust equals the parsed development key file byte for byte.
 */
#include "package/trust.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fake_root.h"

namespace {

// All zero but the last byte, 0xa1, so the test can tell byte 31 from byte 0.
const std::string kEddsa = "eddsa-public " + std::string(62, '0') + "a1";
// x = 9, the base point
const std::string kLegacy = "legacy-public 09" + std::string(62, '0');
// The last word parses as 10, which shows the words are read as hex.
const std::string kIv = "sha-iv 00000001 00000002 00000003 00000004 00000005 00000006 00000007 0000000A";

// Every word is 0000000f, so shaK[63] is 15; passing 63 gives the count error.
std::string kLine(int words = 64) {
  std::string s = "sha-k";
  for (int i = 0; i < words; ++i) s += " " + std::string(7, '0') + "f";
  return s;
}

std::string text(const std::string& eddsa = kEddsa, const std::string& legacy = kLegacy,
                 const std::string& iv = kIv, const std::string& k = kLine()) {
  return "# comment\n\n" + eddsa + "\n" + legacy + "   # trailing comment\n" + iv + "\n" + k + "\n";
}

TEST(TrustText, ParsesEveryField) {
  TrustKeys keys{};
  std::string error;
  ASSERT_TRUE(parseTrustText(text(), keys, &error)) << error;
  EXPECT_EQ(keys.eddsaPublic[31], 0xa1);
  EXPECT_EQ(keys.eddsaPublic[0], 0);
  EXPECT_EQ(keys.legacyPublic[0], 9);
  EXPECT_EQ(keys.shaIv[0], 1u);
  EXPECT_EQ(keys.shaIv[7], 10u);
  EXPECT_EQ(keys.shaK[63], 15u);
  // Signing files parse too: their secret lines are skipped. Tabs, CR line
  // ends and several blanks between words are fine.
  std::string signing = "eddsa-seed\t" + std::string(64, '1') + "\r\nlegacy-secret " +
                        std::string(64, '2') + "\n" + text();
  // Widens one gap to two blanks and a tab, which must parse the same.
  signing.replace(signing.find("00000002 "), 9, "00000002  \t");
  ASSERT_TRUE(parseTrustText(signing, keys, &error)) << error;
  EXPECT_EQ(keys.shaIv[2], 3u);
}

TEST(TrustText, NamesTheLineAndTheProblem) {
  const struct {
    std::string text, error;
  } cases[] = {
      {text(kEddsa + "0"), "line 3: eddsa-public: expected 64 hex digits"},
      {text("eddsa-public " + std::string(63, '0') + "g"), "line 3: eddsa-public: expected 64 hex digits"},
      {text(kEddsa, "legacy-public 02" + std::string(62, '0')),
       "line 4: legacy-public: not the x-coordinate of a curve point"},
      {text(kEddsa, kLegacy, kIv + " 00000000"), "line 5: sha-iv: expected 8 words of 8 hex digits"},
      {text(kEddsa, kLegacy, "sha-iv 1 2 3 4 5 6 7 8"), "line 5: sha-iv: expected 8 words of 8 hex digits"},
      {text(kEddsa, kLegacy, kIv, kLine(63)), "line 6: sha-k: expected 64 words of 8 hex digits"},
      {text(kEddsa, kEddsa), "line 4: eddsa-public: given twice"},
      {text(kEddsa, kLegacy, kIv, "sha-k"), "line 6: sha-k: no value"},
      {text(kEddsa, kLegacy, kIv, "sha_k 00000000"), "line 6: unknown name \"sha_k\""},
      {text(kEddsa, kLegacy, kIv, "# no constants"), "missing line \"sha-k\""},
      {"", "missing line \"eddsa-public\""},
  };
  // keys is fresh for each case, so an earlier parse cannot fill in a missing line.
  for (const auto& c : cases) {
    TrustKeys keys{};
    std::string error;
    EXPECT_FALSE(parseTrustText(c.text, keys, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(TrustText, BuiltinTrustIsTheDevelopmentTrustFile) {
  std::ifstream in(sourceDir() + "/keys/dev.pub");
  std::ostringstream file;
  file << in.rdbuf();
  TrustKeys keys{};
  std::string error;
  ASSERT_TRUE(parseTrustText(file.str(), keys, &error)) << error;
  ASSERT_TRUE(builtinTrustValid());
  // Compares the whole struct as bytes, not field by field.
  EXPECT_EQ(0, std::memcmp(&keys, &builtinTrust(), sizeof keys));
}

}  // namespace
