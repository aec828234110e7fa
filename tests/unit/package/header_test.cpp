/*
 * Exercises readPackageHeader on containers built with the vpk writer. It covers the fixed header
 * fields and optional flags, the optional parts that may follow in a fixed order, broken lists and
 * names, truncated text parts, and parts the reader was not asked for. Each case serialises a
 * container, opens a PackageReader on the bytes and registers the wanted part types. It then
 * advances to the first part, reads the header, and notes which part the reader is left on.
 */
#include "package/header.h"

#include <gtest/gtest.h>

#include <sstream>

#include "package/format.h"
#include "package/reader.h"
#include "vpk/writer.h"

namespace {

// Builds a part of any type with no signature. size may declare a length different from the data
// to fake truncated parts.
vpk::Part raw(int32_t type, std::string data, std::optional<uint32_t> size = std::nullopt) {
  return vpk::Part{static_cast<uint16_t>(type), std::move(data), size, vpk::SignatureKind::None};
}

vpk::Part header(const std::string& name, std::optional<uint32_t> flags = 0) {
  return raw(part::Header, vpk::headerPartData(name, 0x07010000, 1234, flags));
}

// The part types discovery asks for. Every readHeader call registers all of them, unlike the last
// test, which leaves out Architecture, Text2 and BulkData.
const int32_t kDiscoveryWanted[] = {part::BundleHeader, part::Header, part::Text24,
                                    part::Architecture, part::Text2,  part::Note,
                                    part::Depends,      part::Provides, part::Conflicts,
                                    part::BulkData};

struct Read {
  PackageInfo record;
  HeaderStatus status;
  // Holds reader.currentType() after the header, which is -1 when no part is current, at the end
  // or after a failed read.
  int32_t currentAfter = 0;
};

Read readHeader(const std::vector<vpk::Part>& parts) {
  vpk::Container c;
  c.parts = parts;
  std::istringstream in(vpk::serialise(c));
  PackageReader reader(in, true);
  for (int32_t t : kDiscoveryWanted) reader.addWanted(static_cast<uint32_t>(t));
  // next() must run once first so the header part is current when readPackageHeader starts.
  reader.next();
  Read result;
  result.status = readPackageHeader(result.record, reader);
  result.currentAfter = reader.currentType();
  return result;
}

TEST(PackageHeader, FixedFieldsNameAndOptionalFlags) {
  struct Case {
    std::string data;
    std::string name;
    uint32_t flags;
  };
  std::string fixed = vpk::headerPartData("kite", 0x06310900, 77, std::nullopt);
  fixed.replace(24, 8, "anything");  // never read
  // Flags are read only when four bytes follow the fixed fields. Two trailing bytes give 0, four
  // give a little-endian value (0x80000005), and bytes after them are ignored. A 16-character name
  // reads back whole.
  const Case cases[] = {
      {fixed, "kite", 0},
      {fixed + "\x05\x00", "kite", 0},
      {fixed + std::string("\x05\0\0\x80", 4), "kite", 0x80000005},
      {fixed + std::string("\x05\0\0\0tail", 8), "kite", 5},
      {vpk::headerPartData("sixteen-byte-nam", 1, 1, 3), "sixteen-byte-nam", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    Read r = readHeader({raw(part::Header, c.data), raw(part::Depends, vpk::recordListData({}))});
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.record.name, c.name);
    EXPECT_EQ(r.record.flags, c.flags);
    EXPECT_FALSE(r.record.isBundle);
    if (c.name == "kite") {
      EXPECT_EQ(r.record.version, 0x06310900u);
      EXPECT_EQ(r.record.buildTime, 77u);
    }
    EXPECT_EQ(r.record.architecture, "i386");  // header followed directly by depends
    EXPECT_EQ(r.currentAfter, -1);
  }
}

TEST(PackageHeader, EveryOptionalPartInOrder) {
  std::vector<DependencyRecord> deps = {{"base", 0x06000000, 0x07000000, -4}, {"net", 0, 0, 0}};
  std::string depends = vpk::recordListData(deps);
  // Two bytes precede the first record, so offset 22 lands on that record's bytes 20 to 23.
  depends.replace(2 + 20, 4, "junk");  // record bytes 20 to 23 are never read
  // A BundleHeader in place of Header marks a bundle, and each optional part appears in the order
  // the reader accepts.
  Read r = readHeader({raw(part::BundleHeader, vpk::headerPartData("set", 9, 8, 1)),
                       raw(part::Text24, std::string("t24\0", 4)), raw(part::Architecture, "powerpc"),
                       raw(part::Text2, "t2"), raw(part::Note, "a note"), raw(part::Depends, depends),
                       raw(part::Provides, vpk::recordListData({{"web", 1, 2, 7}})),
                       raw(part::Conflicts, vpk::recordListData({{"old", 0, 5, 0}})),
                       raw(part::BulkData, "bulk")});
  ASSERT_TRUE(r.status);
  const PackageInfo& p = r.record;
  EXPECT_TRUE(p.isBundle);
  EXPECT_EQ(p.auxText24, std::string("t24\0", 4));
  EXPECT_EQ(p.architecture, "powerpc");
  EXPECT_EQ(p.auxText2, "t2");
  EXPECT_EQ(p.note, "a note");
  ASSERT_EQ(p.depends.size(), 2u);
  EXPECT_EQ(p.depends[0].name, "base");
  EXPECT_EQ(p.depends[0].minVersion, 0x06000000u);
  EXPECT_EQ(p.depends[0].maxVersion, 0x07000000u);
  EXPECT_EQ(p.depends[0].priority, -4);
  ASSERT_EQ(p.provides.size(), 1u);
  EXPECT_EQ(p.provides[0].priority, 7);
  ASSERT_EQ(p.conflicts.size(), 1u);
  EXPECT_EQ(p.conflicts[0].maxVersion, 5u);
  // The presence of a BulkData part alone sets imageOnly.
  EXPECT_TRUE(p.imageOnly);
  EXPECT_EQ(r.currentAfter, part::BulkData);  // left current, unread
}

// The header ends at the first part that comes earlier in the order than one already read. That
// part is left current and its data is not applied, nor is anything after it.
TEST(PackageHeader, PartOutOfOrderEndsTheHeader) {
  Read r = readHeader({header("kite"), raw(part::Depends, vpk::recordListData({})),
                       raw(part::Architecture, "powerpc"), raw(part::Note, "late")});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.record.architecture, "i386");
  EXPECT_TRUE(r.record.note.empty());
  EXPECT_EQ(r.currentAfter, part::Architecture);
}

TEST(PackageHeader, BrokenHeadersAndLists) {
  struct Case {
    const char* name;
    std::vector<vpk::Part> parts;
  };
  std::string twoOfThree = vpk::recordListData({{"a", 0, 0, 0}, {"b", 0, 0, 0}}, 3);
  const Case cases[] = {
      {"not a header part", {raw(part::Note, "x")}},
      {"header cut inside the fixed fields", {raw(part::Header, std::string(31, 'a'))}},
      {"count says 3, two records", {header("kite"), raw(part::Depends, twoOfThree)}},
      {"count missing", {header("kite"), raw(part::Provides, "")}},
      {"record cut", {header("kite"), raw(part::Conflicts, vpk::recordListData({{"a"}}).substr(0, 20))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read r = readHeader(c.parts);
    // Structural damage fails the status without flagging a bad name, so the two kinds of failure
    // can be told apart.
    EXPECT_FALSE(r.status);
    EXPECT_FALSE(r.status.badName());
  }
  Read empty = readHeader({header("kite"), raw(part::Depends, vpk::recordListData({}))});
  ASSERT_TRUE(empty.status);
  EXPECT_TRUE(empty.record.depends.empty());
}

TEST(PackageHeader, NamesThatCannotBeStoredAreRefused) {
  // Empty names, dot names, and names holding a slash, space or control character are refused with
  // badName, and the name is still stored.
  for (const char* bad : {"", ".", "..", "a/b", "../x", "a b", "a\tb", "a\nb", "a\x7f"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    Read r = readHeader({header(bad)});
    EXPECT_TRUE(r.status.badName());
    EXPECT_EQ(r.record.name, bad);  // kept for the message
  }
  // Names in all three lists are checked too; a bad second record fails the header even after a
  // good first one.
  for (const char* bad : {"", "a b", "a\rb", "\x01"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    for (int32_t list : {part::Depends, part::Provides, part::Conflicts}) {
      Read r = readHeader({header("kite"), raw(list, vpk::recordListData({{"ok"}, {bad}}))});
      EXPECT_TRUE(r.status.badName());
    }
  }
  // Dots, hyphens, underscores and plus signs are allowed, and "..." passes as a dependency name.
  Read fine = readHeader({header("a.b-c_1+x"), raw(part::Depends, vpk::recordListData({{"..."}}))});
  EXPECT_TRUE(fine.status);
}

TEST(PackageHeader, TextPartCutShort) {
  // A note that claims more bytes than the file holds: the header still reads,
  // the missing tail is zero bytes, and the stream is left failed.
  Read cut = readHeader({header("kite"), raw(part::Note, "note", 10)});
  ASSERT_TRUE(cut.status);
  EXPECT_EQ(cut.record.note, std::string("note\0\0\0\0\0\0", 10));
  EXPECT_EQ(cut.currentAfter, -1);

  // A claim of 2 GiB in a small file allocates nothing like it.
  Read huge = readHeader({header("kite"), raw(part::Architecture, "ppc", 0x80000000u)});
  // Although 2 GiB is declared, the string's capacity must stay within 64 KiB.
  ASSERT_TRUE(huge.status);
  EXPECT_EQ(huge.record.architecture.substr(0, 3), "ppc");
  EXPECT_LE(huge.record.architecture.capacity(), 64u * 1024);
}

TEST(PackageHeader, UnwantedPartsLeaveTheirFieldsEmpty) {
  vpk::Container c;
  c.parts = {header("kite"), raw(part::Architecture, "powerpc"), raw(part::Note, "n"),
             raw(part::Depends, vpk::recordListData({{"base"}}))};
  std::istringstream in(vpk::serialise(c));
  // Architecture is not wanted here, so its part is passed over and the i386 default stays. Unlike
  // an out-of-order part, it does not end the header, so Note and Depends are still read.
  PackageReader reader(in, false);
  for (int32_t t : {part::BundleHeader, part::Header, part::Text24, part::Note, part::Depends,
                    part::Provides, part::Conflicts})
    reader.addWanted(static_cast<uint32_t>(t));
  reader.next();
  PackageInfo p;
  ASSERT_TRUE(readPackageHeader(p, reader));
  EXPECT_EQ(p.architecture, "i386");
  EXPECT_EQ(p.note, "n");
  ASSERT_EQ(p.depends.size(), 1u);
}

}  // namespace
