#include "stage/journal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

Manifest sample() {
  Manifest manifest;
  stageOp(manifest, "/flash/a b\nc", {FileOpKind::MoveStaged, "/flash/.installer/staged/tmpAAAAAA"});
  stageOp(manifest, "/flash/gone", {FileOpKind::Remove, {}});
  stageSymlink(manifest, "/flash/bootimage", "/flash/var/pdb/k/image");
  stageMove(manifest, "/flash/rw/pckg/k 1.vpk", "/flash/var/pdb/k/kit");
  return manifest;
}

std::string describe(const Manifest& manifest) {
  std::string text;
  for (const auto& [target, op] : manifest)
    text += "[" + target + "|" + std::to_string(static_cast<int>(op.kind)) + "|" + op.source + "]";
  return text;
}

}  // namespace

TEST(Journal, CarriesAnyPathAndReadsBackEveryMoveAsStaged) {
  Manifest back;
  std::string reason;
  ASSERT_EQ(decodeJournal(encodeJournal(sample()), back, reason), JournalRead::Valid) << reason;
  Manifest expected = sample();
  expected.set("/flash/var/pdb/k/kit", {FileOpKind::MoveStaged, "/flash/rw/pckg/k 1.vpk"});
  EXPECT_EQ(describe(back), describe(expected));
  Manifest none;
  ASSERT_EQ(decodeJournal(encodeJournal(Manifest{}), none, reason), JournalRead::Valid);
  EXPECT_TRUE(none.empty());
}

TEST(Journal, AnyDamageRefusesTheWhole) {
  const std::string good = encodeJournal(sample());
  auto flipped = [&](size_t at) {
    std::string bytes = good;
    bytes[at] ^= 0x01;
    return bytes;
  };
  const size_t firstRecord = good.find('\n') + 1;
  struct Case {
    std::string bytes;
    const char* reason;
  } cases[] = {
      {good.substr(0, good.size() - 1), "cut short"},
      {good.substr(0, good.size() / 2), "cut short"},
      {good.substr(0, good.rfind("end ")), "cut short"},
      {"", "not a journal"},
      {flipped(0), "not a journal"},
      {flipped(firstRecord + 4), "checksum mismatch"},
      {flipped(good.size() - 3), "checksum mismatch"},
      {std::string(kJournalMaxBytes + 1, 'x'), "too large"},
  };
  for (const Case& c : cases) {
    Manifest back;
    std::string reason;
    EXPECT_EQ(decodeJournal(c.bytes, back, reason), JournalRead::Damaged) << c.reason;
    EXPECT_EQ(reason, c.reason);
    EXPECT_TRUE(back.empty());
  }
}
