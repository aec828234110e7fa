/*
 * Tests key handling end to end. generateKeyFiles writes a name.key with mode 0600 and a name.pub,
 * and refuses to touch existing files; the .pub parses to the same trust keys the loaded .key
 * holds. parseSigningText must reject mismatched pairs, a zero legacy secret, and missing or
 * repeated lines, each with an exact message. A signer built from the dev key must be
 * deterministic, and its legacy signature must be the leading bytes of its full one.
 */
#include "vpk/signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "package/signature.h"
#include "platform/crypto.h"
#include "support/scratch.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Masks with 07777 so only permission, setuid, setgid and sticky bits remain, letting a 0600 file
// compare equal to 0600u without its file-type bits.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Signing, GeneratedKeyFilesRoundTrip) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(vpk::generateKeyFiles(dir / "k", &error)) << error;
  EXPECT_EQ(modeOf(dir / "k.key"), 0600u);
  vpk::SigningKey key;
  ASSERT_TRUE(vpk::loadSigningKey(dir / "k.key", key, &error)) << error;
  TrustKeys trust;
  ASSERT_TRUE(parseTrustText(readFile(dir / "k.pub"), trust, &error)) << error;
  // The public text must parse to byte-for-byte the trust keys held inside the loaded signing key.
  EXPECT_EQ(0, std::memcmp(&trust, &key.trust, sizeof trust));
  EXPECT_EQ(vpk::trustTextOf(key), readFile(dir / "k.pub"));
  // No line with the word "secret" may reach the trust file.
  EXPECT_EQ(readFile(dir / "k.pub").find("secret"), std::string::npos);

  // Fresh keys each time, and existing files are never replaced.
  ASSERT_TRUE(vpk::generateKeyFiles(dir / "j", &error)) << error;
  EXPECT_NE(readFile(dir / "j.key"), readFile(dir / "k.key"));
  std::string before = readFile(dir / "k.key");
  // Generating over an existing k.key fails with "<path>.key: exists" and leaves its bytes as they
  // were.
  EXPECT_FALSE(vpk::generateKeyFiles(dir / "k", &error));
  EXPECT_EQ(error, dir / "k.key" + ": exists");
  EXPECT_EQ(readFile(dir / "k.key"), before);
  // With only p.pub present, generation still fails and leaves no p.key behind, so neither file of
  // a pair is written alone.
  std::ofstream(dir / "p.pub") << "x";
  EXPECT_FALSE(vpk::generateKeyFiles(dir / "p", &error));
  EXPECT_FALSE(std::ifstream(dir / "p.key").good());
}

TEST(Signing, SigningTextMustHoldMatchingSecrets) {
  vpk::SigningKey a, b;
  std::string error;
  ASSERT_TRUE(vpk::generateSigningKey(a, &error));
  ASSERT_TRUE(vpk::generateSigningKey(b, &error));
  vpk::SigningKey parsed;
  ASSERT_TRUE(vpk::parseSigningText(vpk::signingTextOf(a), parsed, &error)) << error;
  EXPECT_EQ(0, std::memcmp(&parsed, &a, sizeof a));

  // Returns the line that starts at the first match of name, without its newline.
  auto lineOf = [](const std::string& text, const std::string& name) {
    size_t at = text.find(name);
    return text.substr(at, text.find('\n', at) - at);
  };
  std::string textA = vpk::signingTextOf(a), textB = vpk::signingTextOf(b);
  // Gives A's text with one line taken from B's, so that line no longer matches its partner in A.
  auto swapped = [&](const std::string& name) {
    std::string t = textA;
    std::string from = lineOf(textA, name), to = lineOf(textB, name);
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Sixty-four zero digits parse as a value, but a zero legacy secret must be refused by its own
  // check.
  std::string zeroSecret = textA;
  std::string secretLine = lineOf(textA, "legacy-secret");
  zeroSecret.replace(zeroSecret.find(secretLine), secretLine.size(),
                     "legacy-secret " + std::string(64, '0'));
  std::string noSeed = textA;
  std::string seedLine = lineOf(textA, "eddsa-seed");
  noSeed.erase(noSeed.find(seedLine), seedLine.size());
  const struct {
    std::string text, error;
  } cases[] = {
      {swapped("eddsa-seed"), "eddsa-public does not belong to eddsa-seed"},
      {swapped("legacy-secret"), "legacy-public does not belong to legacy-secret"},
      {zeroSecret, "legacy-secret is zero modulo the group order"},
      {noSeed, "missing line \"eddsa-seed\""},
      {textA + secretLine + "\n", "line 9: legacy-secret: given twice"},
      {vpk::trustTextOf(a), "missing line \"eddsa-seed\""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(vpk::parseSigningText(c.text, parsed, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
  // A missing file is reported as "cannot open", then the path, then the strerror text.
  EXPECT_FALSE(vpk::loadSigningKey("/nonexistent/k.key", parsed, &error));
  EXPECT_EQ(error, "cannot open /nonexistent/k.key: No such file or directory");
  // A trust file where a signing key belongs is named for what it is.
  ScratchDir dir;
  ASSERT_TRUE(vpk::generateKeyFiles(dir / "k", &error)) << error;
  // Loading a .pub where a signing key belongs gets its own message, which points to the matching
  // .key file.
  EXPECT_FALSE(vpk::loadSigningKey(dir / "k.pub", parsed, &error));
  EXPECT_EQ(error, dir / "k.pub: a trust file (public keys only), not a signing key: give the .key "
                         "file of its key set");
}

TEST(Signing, SignerIsDeterministicAndSizedByKind) {
  const vpk::SigningKey& dev = vpk::devSigningKey();
  vpk::Signer sign = vpk::makeSigner(dev);
  uint8_t digest[32] = {1, 2, 3};
  // With the last argument true the signer returns kFullSignatureSize bytes; with false it returns
  // kLegacySignatureSize bytes.
  std::vector<uint8_t> full = sign(digest, true, true);
  std::vector<uint8_t> legacy = sign(digest, true, false);
  ASSERT_EQ(full.size(), kFullSignatureSize);
  ASSERT_EQ(legacy.size(), kLegacySignatureSize);
  EXPECT_EQ(sign(digest, true, true), full);
  // The legacy signature is the full signature's leading bytes.
  EXPECT_TRUE(std::equal(legacy.begin(), legacy.end(), full.begin()));
  EXPECT_TRUE(verifyLegacySignature(dev.trust, digest, legacy.data()));
  // The EdDSA signature is the 64 bytes at offset 68 of the full signature, checked against the
  // trust's eddsaPublic.
  EXPECT_TRUE(eddsa::verify(dev.trust.eddsaPublic, 32, digest, 32, full.data() + 68, 64));
  digest[25] ^= 1;  // outside the legacy 20 bytes: a new EdDSA signature only
  std::vector<uint8_t> other = sign(digest, true, true);
  // The legacy prefix stays the same while the full signature changes.
  EXPECT_TRUE(std::equal(legacy.begin(), legacy.end(), other.begin()));
  EXPECT_NE(other, full);
}

}  // namespace
