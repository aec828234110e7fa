/*
 * Tests that per-part checks survive a store-and-read round trip and let changedPart name the one
 * part that differs. A PartCheck is fed each part and closed with endPart, stored into
 * kSignedPartsSize bytes, and read back. The expected results are 0 when nothing changed, the
 * one-based index of a single changed part, and -1 when two parts or the part count differ.
 * All-zero bytes read back as not present.
 */
#include "vpk/signed_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each string is fed whole and then closed with endPart, so the check sees one boundary per part,
// the empty part included.
void feedParts(const std::vector<std::string>& parts, vpk::PartCheck& check) {
  for (const std::string& part : parts) {
    check.feed(part.data(), part.size());
    check.endPart();
  }
}

vpk::SignedParts stored(const std::vector<std::string>& parts) {
  vpk::PartCheck check;
  feedParts(parts, check);
  uint8_t bytes[vpk::kSignedPartsSize] = {};
  vpk::storePartCheck(check, bytes);
  return vpk::readSignedParts(bytes);
}

int64_t changedPart(const vpk::SignedParts& signedParts, const std::vector<std::string>& found) {
  vpk::PartCheck check;
  feedParts(found, check);
  return vpk::changedPart(signedParts, check);
}

}  // namespace

TEST(SignedParts, NameTheOnePartThatChanged) {
  const std::vector<std::string> parts = {"header", "architecture", "", "payload bytes", "sig"};
  const vpk::SignedParts signedParts = stored(parts);
  ASSERT_TRUE(signedParts.present);
  EXPECT_EQ(signedParts.count, parts.size());
  EXPECT_EQ(changedPart(signedParts, parts), 0);
  for (size_t j = 0; j < parts.size(); ++j) {
    std::vector<std::string> changed = parts;
    changed[j] += "!";
    // Parts count from one here: appending "!" to parts[3] ("payload bytes") must give 4, because
    // 0 is kept for "nothing changed".
    EXPECT_EQ(changedPart(signedParts, changed), static_cast<int64_t>(j + 1)) << j;
  }
  std::vector<std::string> two = parts;
  two[0] += "!";
  two[3] += "!";
  // Two changed parts cannot be named as one, so the answer is -1.
  EXPECT_EQ(changedPart(signedParts, two), -1);
  std::vector<std::string> more = parts;
  more.push_back("extra");
  // A different part count also gives -1 rather than naming the extra part.
  EXPECT_EQ(changedPart(signedParts, more), -1);
  // Bytes of a signature part written before these fields existed.
  uint8_t zeros[vpk::kSignedPartsSize] = {};
  EXPECT_FALSE(vpk::readSignedParts(zeros).present);
}
