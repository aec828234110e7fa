/*
 * Checks the journal's round trip and its refusals. encodeJournal writes a manifest, and
 * decodeJournal reads it back and answers Valid, or Damaged with a reason. A damaged journal
 * leaves the manifest being filled empty. journalOf builds journals by hand, one record at a time,
 * so the bounds checks can be fed records that encodeJournal itself would not write. Each such
 * journal is refused whole, with the reason naming the first record that is out of bounds.
 */
#include "stage/journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The first target holds a blank and a newline, so any byte in a path must survive the round trip.
// The last entry is a plain Move, which reads back as MoveStaged.
Manifest sample() {
  Manifest manifest;
  stageOp(manifest, "/flash/a b\nc", {FileOpKind::MoveStaged, "/flash/.installer/staged/tmpAAAAAA"});
  stageOp(manifest, "/flash/gone", {FileOpKind::Remove, {}});
  stageSymlink(manifest, "/flash/bootimage", "/flash/var/pdb/k/image");
  stageMove(manifest, "/flash/.installer/staged/tmpAAAAAB/k 1/kit", "/flash/opt/k 1/kit");
  return manifest;
}

// Flattens the entries in the manifest's own iteration order, with each kind as its integer value,
// so that two manifests can be compared as one string and a mismatch prints readably.
std::string describe(const Manifest& manifest) {
  std::string text;
  for (const auto& [target, op] : manifest)
    text += "[" + target + "|" + std::to_string(static_cast<int>(op.kind)) + "|" + op.source + "]";
  return text;
}

// One raw record. The letter is written as given and is not checked here, so a test can pair any
// letter with any paths.
struct Record {
  char letter;
  std::string target;
  std::string source;
};

// A sealed journal of records in the order given.
std::string journalOf(const std::vector<Record>& records) {
  // Each record gives the byte lengths of its target and source before the bytes themselves, so a
  // path may hold a blank or a newline. For example, {'U', "/flash/a", ""} adds "U 8
  // 0\n/flash/a\n".
  std::string body = kJournalHead;
  for (const Record& r : records)
    body += std::string(1, r.letter) + " " + std::to_string(r.target.size()) + " " +
            std::to_string(r.source.size()) + "\n" + r.target + r.source + "\n";
  // sealJournal is given the record count as well as the body, so a journal whose count does not
  // match its records cannot be sealed by accident here.
  return sealJournal(body, records.size());
}

// The staging folder of /flash. Sources under it named "tmp" and six characters pass the bounds
// check; five digits, or a trailing underscore, do not.
constexpr char kStaged[] = "/flash/.installer/staged/";

}  // namespace

TEST(Journal, CarriesAnyPathAndReadsBackEveryMoveAsStaged) {
  Manifest back;
  std::string reason;
  // ASSERT stops the test here on a failed decode, so the comparison never runs on a half-read
  // manifest, and the reason is printed with the failure.
  ASSERT_EQ(decodeJournal(encodeJournal(sample()), back, reason), JournalRead::Valid) << reason;
  Manifest expected = sample();
  // set overwrites the entry for the same target, matching the plain Move that reads back as
  // MoveStaged.
  expected.set("/flash/opt/k 1/kit", {FileOpKind::MoveStaged, "/flash/.installer/staged/tmpAAAAAB/k 1/kit"});
  EXPECT_EQ(describe(back), describe(expected));
  Manifest none;
  // A manifest with no entries still encodes to a valid journal, one that decodes to nothing.
  ASSERT_EQ(decodeJournal(encodeJournal(Manifest{}), none, reason), JournalRead::Valid);
  EXPECT_TRUE(none.empty());
}

TEST(Journal, AnyDamageRefusesTheWhole) {
  const std::string good = encodeJournal(sample());
  // Toggles the lowest bit of the byte at the given offset in a copy of the good journal.
  auto flipped = [&](size_t at) {
    std::string bytes = good;
    bytes[at] ^= 0x01;
    return bytes;
  };
  // The offset just past the first newline, where the first record starts. Adding 4 lands inside
  // that record's header, past the head line, so the damage is caught by the checksum and not by
  // the head.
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
  // The journal of all 'x' bytes also lacks the head, yet its expected reason is "too large", so
  // size is judged before anything else.
  for (const Case& c : cases) {
    Manifest back;
    std::string reason;
    EXPECT_EQ(decodeJournal(c.bytes, back, reason), JournalRead::Damaged) << c.reason;
    EXPECT_EQ(reason, c.reason);
    // No record read before the damage was found may remain in the manifest.
    EXPECT_TRUE(back.empty());
  }
}

// Every shape of operation the installer's commits write.
TEST(Journal, WhatTheInstallersCommitsWriteIsInBounds) {
  // Eleven records, one for each shape of operation the installer's commits write, all with
  // distinct targets.
  const std::string journal = journalOf({
      {'M', "/flash/bin/kite", kStaged + std::string("tmp000001")},
      // A staged folder moved whole, and a file of one moved on its own.
      {'M', "/flash/opt/kite", kStaged + std::string("tmp000002")},
      {'M', "/flash/opt/wren/lib/w", kStaged + std::string("tmp000003/lib/w")},
      {'M', "/flash/boot/kernel", "/flash/boot/.installer/staged/tmp000004"},
      // Staged in RAM, on the target's file system: moved from there.
      {'M', "/flash/bin/ram", "/ram/.installer/staged/tmp000005"},
      {'M', "/flash/bin/tmp", "/tmp/.installer/staged/tmp000007"},
      // The boot image package's stored image.
      {'M', "/flash/bootimage", kStaged + std::string("tmp000006")},
      {'L', "/flash/var/pdb/kite/image", "/flash/bootimage"},
      // A database entry's folder is removed by its name with its slash.
      {'U', "/flash/var/pdb/wren/", ""},
      {'U', "/flash/rw/pckg/kite.vpk", ""},
      {'U', "/rw/pckg/.download/wren.vpk", ""},
  });
  Manifest back;
  std::string reason;
  EXPECT_EQ(decodeJournal(journal, back, reason), JournalRead::Valid) << reason;
  // Eleven entries back means no record was dropped or merged with another.
  EXPECT_EQ(back.size(), 11u);
}

// A journal naming any operation that no commit of the installer writes is
// refused whole, by the first such record.
TEST(Journal, AnOperationOutOfBoundsRefusesTheWhole) {
  // A source that passes the check, so each move case below fails only for the part that it
  // varies.
  const std::string staged = kStaged + std::string("tmp000001");
  struct Case {
    Record record;
    const char* reason;
  } cases[] = {
      {{'U', "/outside/victim", ""}, "target outside /flash and /rw"},
      {{'U', "/flashy/x", ""}, "target outside /flash and /rw"},
      {{'U', "/ram/pdb/kite/schedule", ""}, "target outside /flash and /rw"},
      {{'M', "/tmp/x", staged}, "target outside /flash and /rw"},
      {{'U', "/flash/../outside/victim", ""}, "target with a . or .. component"},
      {{'U', "/flash/bin/.", ""}, "target with a . or .. component"},
      {{'U', "/flash//bin", ""}, "target with an empty component"},
      {{'U', "/flash/bin//", ""}, "target with an empty component"},
      {{'M', "/flash/bin/", staged}, "target with an empty component"},
      {{'U', "/flash", ""}, "target is a place"},
      {{'U', "/flash/boot/", ""}, "target is a place"},
      {{'U', "/rw", ""}, "target is a place"},
      {{'M', "/flash/.installer/journal", staged}, "target in the installer's folder"},
      {{'U', "/flash/.installer/staged", ""}, "target in the installer's folder"},
      {{'U', "/flash/boot/.installer", ""}, "target in the installer's folder"},
      {{'M', "/flash/bin/stolen", "/rw/data/file"}, "source not a staged file"},
      {{'M', "/flash/bin/x", "/flash/.installer/staged/image"}, "source not a staged file"},
      {{'M', "/flash/bin/x", "/flash/.installer/journal"}, "source not a staged file"},
      {{'M', "/flash/bin/x", kStaged + std::string("tmp00001")}, "source not a staged file"},
      {{'M', "/flash/bin/x", kStaged + std::string("tmp00000_")}, "source not a staged file"},
      {{'M', "/flash/bin/x", staged + "/../../journal"}, "source not a staged file"},
      {{'M', "/flash/bin/x", staged + "/"}, "source not a staged file"},
      // The staging folder of another place.
      {{'M', "/flash/bin/x", "/rw/.installer/staged/tmp000001"}, "source not a staged file"},
      {{'M', "/flash/boot/x", staged}, "source not a staged file"},
      // Staged folders are made beside their target only.
      {{'M', "/flash/bin/x", "/ram/.installer/staged/tmp000001/x"}, "source not a staged file"},
      {{'L', "/flash/var/pdb/kite/image", "/etc/shadow"}, "link not to the boot image"},
      {{'L', "/flash/var/pdb/kite/image", "bootimage"}, "link not to the boot image"},
      {{'L', "/flash/bin/sh", "/flash/bootimage"}, "link not at a stored image"},
      {{'L', "/flash/var/pdb/kite/sub/image", "/flash/bootimage"}, "link not at a stored image"},
      {{'L', "/flash/var/pdb/.kite/image", "/flash/bootimage"}, "link not at a stored image"},
      {{'L', "/flash/var/pdb/image", "/flash/bootimage"}, "link not at a stored image"},
  };
  // Every bad record sits between two valid ones. The reason must therefore name record 2, and the
  // valid first record must not be left in the manifest.
  for (const Case& c : cases) {
    // Labels any failure with the record's target and source.
    SCOPED_TRACE(c.record.target + " " + c.record.source);
    Manifest back;
    std::string reason;
    const std::string journal =
        journalOf({{'U', "/flash/keep/file", ""}, c.record, {'U', "/flash/keep/other", ""}});
    EXPECT_EQ(decodeJournal(journal, back, reason), JournalRead::Damaged);
    EXPECT_EQ(reason, std::string("record 2: ") + c.reason);
    EXPECT_TRUE(back.empty());
  }
}
