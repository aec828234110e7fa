/*
 * Tests reading of a signed package index through readIndex with the built-in trust set, using
 * entries made from package and bundle recipes. The first test writes entries to an index file,
 * reads them back and compares their text descriptions and header fields. It also checks that an
 * option filter drops entries and that notes are dropped unless asked for. The second test checks
 * that damaged, re-signed or foreign files are refused with a given result and problem text, and
 * that nothing is handed out. The third checks which file names an index entry may carry.
 */
#include "package/index.h"

#include <gtest/gtest.h>

#include <sstream>

#include "model/version.h"
#include "package/format.h"
#include "package/trust.h"
#include "support/packages.h"
#include "support/repository.h"
#include "vpk/index.h"
#include "vpk/signing.h"

namespace {

// Used both as package versions and as bounds in dependency records; descriptions print them as
// plain integers, so the expected text builds them with std::to_string.
constexpr uint32_t kV71 = makeVersion(7, 1, 'f', 0);
constexpr uint32_t kV72 = makeVersion(7, 2, 'f', 0);

// Passes the whole string's size as the length, so any bytes appended to a file are inside what
// readIndex is told to read. header and entries are outputs that callers reuse across calls.
IndexRead readBytes(const std::string& bytes, std::vector<IndexEntry>& entries, IndexHeader& header,
                    const IndexOptions& options = {}) {
  std::istringstream in(bytes);
  return readIndex(in, bytes.size(), builtinTrust(), options, header, entries);
}

// A bundle whose header-only image has empty bulk data, a list record naming wind and two members,
// plus a plain package kite with one depends, provides and conflicts record each. The bundle's
// file name sorts first, which the out-of-order case relies on when it swaps the two.
std::vector<IndexEntry> sampleEntries() {
  vpk::PackageRecipe kite = packageRecipe("kite", kV72, {{"bin/kite", "kite"}});
  kite.architecture = "powerpc";
  kite.note = "flies high";
  kite.depends = std::vector<DependencyRecord>{{"system", kV71, 0, 0}};
  kite.provides = std::vector<DependencyRecord>{{"gust", kV72, kV72, 5}};
  kite.conflicts = std::vector<DependencyRecord>{{"anchor", 0, kV71, 0}};
  vpk::PackageRecipe fleet = packageRecipe("fleet", kV71);
  fleet.bundleHeader = true;
  fleet.bulkData = "";
  vpk::PackageRecipe wind = packageRecipe("wind", kV71, {{"bin/wind", "w"}});
  wind.depends = std::vector<DependencyRecord>{{"system", 0, 0, 0}};
  return {indexEntryOf("fleet-7.1.vpk", bundleFile(fleet, std::vector<DependencyRecord>{{"wind", 0, 0, 0}},
                                                   {wind, packageRecipe("sail", kV71, {{"s", "s"}})})),
          indexEntryOf("kite-7.2.vpk", packageFile(kite))};
}

TEST(Index, ReadsBackWhatWasWritten) {
  std::vector<IndexEntry> written = sampleEntries();
  // Sizes and digests come from the written files. A description shows only the first eight hex
  // digits of a digest, so the expected text takes them from the entries instead of fixing them.
  EXPECT_EQ(describeEntries(written),
            "fleet-7.1.vpk 551 " + sha256Hex(written[0].sha256).substr(0, 8) +
                " bundle image-only fleet-7.1 built 1700000000 flags 0 arch [i386] note [] list:wind/0/0/0\n"
                "  member wind-7.1 built 1700000000 flags 0 arch [i386] note [] dep:system/0/0/0\n"
                "  member sail-7.1 built 1700000000 flags 0 arch [i386] note []\n"
                "kite-7.2.vpk 370 " +
                sha256Hex(written[1].sha256).substr(0, 8) +
                " kite-7.2 built 1700000000 flags 0 arch [powerpc] note [flies high] "
                "dep:system/" + std::to_string(kV71) + "/0/0 prov:gust/" + std::to_string(kV72) + "/" +
                std::to_string(kV72) + "/5 conf:anchor/0/" + std::to_string(kV71) + "/0\n");

  std::vector<IndexEntry> read;
  IndexHeader header;
  IndexOptions withNotes;
  withNotes.keepNotes = true;
  // Serial 42 and date 1234 go into the file and must come back in the header; count must equal
  // the two entries written.
  ASSERT_TRUE(readBytes(indexFileOf(written, 42, 1234), read, header, withNotes));
  EXPECT_EQ(header.format, kIndexFormat);
  EXPECT_EQ(header.serial, 42u);
  EXPECT_EQ(header.date, 1234u);
  EXPECT_EQ(header.count, 2u);
  EXPECT_EQ(describeEntries(read), describeEntries(written));
  // The description holds only eight hex digits, so the full digest is compared separately.
  EXPECT_EQ(sha256Hex(read[1].sha256), sha256Hex(written[1].sha256));

  // Without notes, and only what the filter keeps.
  IndexOptions onlyKite;
  // read still holds two entries from the first read, so the size of 1 below shows that a read
  // replaces the vector's contents rather than appending.
  onlyKite.keep = [](const IndexEntry& e) { return e.name == "kite"; };
  ASSERT_TRUE(readBytes(indexFileOf(written), read, header, onlyKite));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].fileName, "kite-7.2.vpk");
  // keepNotes is left at its default here, and kite's note "flies high" is not kept.
  EXPECT_EQ(read[0].note, "");
}

TEST(Index, RefusesDamageForgeryAndReplayedSignatures) {
  const std::vector<IndexEntry> entries = sampleEntries();
  const std::string good = indexFileOf(entries);
  // Builds the index container, applies one change and optionally re-signs it with the development
  // key. A re-signed file therefore carries a fresh signature over the altered parts.
  auto changed = [&](const std::function<void(vpk::Container&)>& change, bool resign) {
    vpk::Container c = indexContainerOf(entries);
    change(c);
    if (resign) vpk::signContainer(c, vpk::makeSigner(vpk::devSigningKey()));
    return vpk::serialise(c);
  };
  vpk::SigningKey stranger;
  std::string why;
  // A freshly generated key, so it cannot be among the built-in trusted keys.
  ASSERT_TRUE(vpk::generateSigningKey(stranger, &why)) << why;
  // A genuine package's header, parts and signature after index parts: its
  // signature covers only what follows its header part.
  vpk::Container package = signedPackage(packageRecipe("kite", kV72, {{"bin/kite", "k"}}));
  std::string flipped = good;
  // Flips one bit in the middle byte. The expected result is SignatureRefused rather than Broken.
  flipped[good.size() / 2] ^= 0x20;

  struct Case {
    const char* what;
    std::string bytes;
    IndexResult result;
    const char* problem;
  };
  // Each case pairs the expected result with a fragment of the problem text. Zero bytes appended
  // outside the container disagree with its length field. A trailer or an extra part added before
  // re-signing is counted in the length, and is instead reported as following the signature.
  // parts[1] is the index header, rewritten with counts of 1 and 3 against the two real entries,
  // and with format 2.
  const Case cases[] = {
      {"a byte changed", flipped, IndexResult::SignatureRefused, "its signature is not valid"},
      {"signed by a key not trusted",
       vpk::serialise([&] {
         vpk::Container c = indexContainerOf(entries);
         vpk::signContainer(c, vpk::makeSigner(stranger));
         return c;
       }()),
       IndexResult::SignatureRefused, "its signature is not valid"},
      {"a package signature passed off as the index's",
       changed([&](vpk::Container& c) {
         // Drops the index's own signature part, the last one, then appends every part of a signed
         // package. The package's header part thus lands after index parts.
         c.parts.pop_back();
         for (const vpk::Part& p : package.parts) c.parts.push_back(p);
       }, false),
       IndexResult::Broken, "a part of type 1 out of place"},
      {"only a legacy signature", changed([](vpk::Container& c) { c.parts.back().signature = vpk::SignatureKind::Legacy; c.parts.back().data.resize(68); }, true),
       IndexResult::Broken, "a signature part of the wrong size"},
      {"bytes after the signature", good + std::string(6, '\0'), IndexResult::Broken, "its length field says"},
      {"bytes after the signature, counted", changed([](vpk::Container& c) { c.trailer = "xyz"; }, true),
       IndexResult::Broken, "bytes follow its signature"},
      {"a part after the signature",
       changed([](vpk::Container& c) { c.parts.push_back({part::Depends, vpk::recordListData({{"a"}}), std::nullopt, vpk::SignatureKind::None}); }, true),
       IndexResult::Broken, "bytes follow its signature"},
      {"cut short", good.substr(0, good.size() - 10), IndexResult::Broken, "its length field says"},
      {"no digest selector", changed([](vpk::Container& c) { c.parts.erase(c.parts.begin()); }, true),
       IndexResult::Broken, "not an index"},
      {"a package file", vpk::serialise(package), IndexResult::Broken, "not an index"},
      {"more entries than counted",
       changed([](vpk::Container& c) { c.parts[1].data = vpk::indexHeaderData({kIndexFormat, 7, 0, 1}); }, true),
       IndexResult::Broken, "more entries than its header counts"},
      {"fewer entries than counted",
       changed([](vpk::Container& c) { c.parts[1].data = vpk::indexHeaderData({kIndexFormat, 7, 0, 3}); }, true),
       IndexResult::Broken, "fewer entries than its header counts"},
      {"another format",
       changed([](vpk::Container& c) { c.parts[1].data = vpk::indexHeaderData({2, 7, 0, 2}); }, true),
       IndexResult::Broken, "index format 2, not 1"},
      {"file names out of order", indexFileOf({entries[1], entries[0]}), IndexResult::Broken,
       "file names out of order at fleet-7.1.vpk"},
      {"a file name that leaves the folder",
       [&] {
         IndexEntry e = entries[1];
         e.fileName = "../kite.vpk";
         return indexFileOf({e});
       }(),
       IndexResult::Broken, "entry 1: a file name that cannot be used"},
      {"a bundle without members",
       [&] {
         IndexEntry e = entries[0];
         e.members.clear();
         return indexFileOf({e});
       }(),
       IndexResult::Broken, "entry 1: a bundle without members"},
      {"a record list that claims more than it holds",
       changed([](vpk::Container& c) { c.find(part::Depends)->data = vpk::recordListData({{"a"}}, 900); }, true),
       IndexResult::Broken, "a record list cut short"},
  };
  // Every case uses readBytes' default options.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts non-empty so that read.empty() shows a refused read clears the output rather than
    // leaving old entries.
    std::vector<IndexEntry> read{entries[0]};
    IndexHeader header;
    IndexRead result = readBytes(c.bytes, read, header);
    EXPECT_EQ(result.result, c.result) << result.problem;
    EXPECT_NE(result.problem.find(c.problem), std::string::npos) << result.problem;
    EXPECT_TRUE(read.empty()) << "entries are handed out only from a whole, signed index";
  }
}

TEST(Index, FileNamesSafeForFoldersAndUrls) {
  for (const char* name : {"kite-7.1.vpk", "a.kpk", "x_y+z~1.vpk", "K.vpk"})
    EXPECT_TRUE(validIndexFileName(name)) << name;
  for (const char* name : {"", ".vpk", ".kite.vpk", "kite.VPK", "kite.tar", "a/b.vpk", "a b.vpk", "a%2f.vpk",
                           "a?.vpk", "a#.vpk", "k\n.vpk", "\xc3\xa9.vpk"})
    EXPECT_FALSE(validIndexFileName(name)) << name;
  // 251 letters plus ".vpk" make 255 characters, which is accepted; one more letter, 256 in all,
  // is refused.
  EXPECT_TRUE(validIndexFileName(std::string(251, 'a') + ".vpk"));
  EXPECT_FALSE(validIndexFileName(std::string(252, 'a') + ".vpk"));
}

}  // namespace
