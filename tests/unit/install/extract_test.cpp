/*
 * Tests the payload step of an install. extractPayload reads the zlib-compressed payload part
 * through a PackageReader, stages each regular-file entry into a Manifest and adds its target to
 * the package's owned files; applyModes then gives the staged files their final permissions, and
 * files staged before a failure stay at 0600. The extract helper also checks that, whether the
 * payload inflates or breaks, the reader still reaches the signature part with the same digest as
 * a reader that skipped the payload. Further tests cover platform::hardwareClass, which decides
 * which hardware-tagged entries apply.
 */
#include "install/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "model/package.h"
#include "package/format.h"
#include "package/header.h"
#include "package/reader.h"
#include "platform/hardware.h"
#include "support/fake_root.h"
#include "support/hardware.h"
#include "support/in_root.h"
#include "support/scratch.h"
#include "ui/console.h"
#include "vpk/writer.h"

namespace {

// Modes use the st_mode layout: 0x81A4 is a regular file 0644, 0x81ED a regular file 0755, 0x41ED
// a directory and 0xA1FF a symlink. Hardware class 0 marks an entry for every machine, as
// HardwareClassOfEntries shows.
vpk::PayloadEntry entry(const std::string& name, const std::string& data, uint16_t mode = 0x81A4,
                        uint8_t hardwareClass = 0) {
  vpk::PayloadEntry e;
  e.name = name;
  e.data = data;
  e.mode = mode;
  e.hardwareClass = hardwareClass;
  return e;
}

// Staged contents as the outcome shows them: whole when short, else their
// size and a checksum.
std::string summary(const std::string& data) {
  // Up to 64 bytes print as they are; longer data prints as its size, for example 300001 bytes,
  // followed by an eight-digit hex hash.
  if (data.size() <= 64) return data;
  uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : data) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  char text[48];
  std::snprintf(text, sizeof text, "%zu bytes %08x", data.size(), hash);
  return text;
}

// Bytes that deflate cannot shrink much, so that a file spans many of the
// inflater's blocks in the compressed stream as well.
std::string varied(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  // Bytes alternate in 512-byte runs: even runs repeat the 28-character text and odd runs take the
  // top byte of a linear congruential sequence, so i = 600 falls in run 1 and is pseudo-random.
  for (size_t i = 0; i < size; ++i)
    data[i] = (i / 512) % 2 ? static_cast<char>((seed = seed * 1103515245 + 12345) >> 24)
                            : "text and numbers 0123456789\n"[i % 28];
  return data;
}

vpk::Container package(const std::vector<vpk::PayloadEntry>& entries) {
  vpk::PackageRecipe s;
  s.name = "kite";
  // The error messages show this version as kite-7.1.
  s.version = 0x07010000;
  s.payload = entries;
  return vpk::packageContainer(s, {});
}

// Installs the payload of file the way the installer does, inside root, and
// describes the outcome: the result, the messages, the owned files, every
// staged file with its permissions and contents, and whether the reader then
// reaches the signature with the digest of a reader that skipped the payload.
std::string extract(const FakeRoot& root, const std::string& file, bool disabled = false) {
  return callInRoot(root, [&] {
    Console console;
    std::istringstream in(file);
    PackageReader reader(in, true);
    for (int32_t t : {part::Header, part::Payload, part::Signature})
      reader.addWanted(static_cast<uint32_t>(t));
    // The first next() lands on the header that readPackageHeader reads.
    reader.next();
    Package p;
    if (!readPackageHeader(p, reader)) return std::string("no header");
    p.disabled = disabled;
    Manifest manifest;
    std::ostringstream text;
    // Output is discarded while extracting; putting the old buffer back with rdbuf also clears the
    // badbit set by writes to the null buffer.
    std::streambuf* out = std::cout.rdbuf(nullptr);
    PendingModes modes;
    // applyModes runs only after a successful extraction, so on failure the staged files show 600,
    // as the broken cases expect.
    bool ok = extractPayload(console, p, manifest, reader, modes) && applyModes(modes);
    std::cout.rdbuf(out);
    text << (ok ? "ok" : "failed") << "\n";
    for (const std::string& line : console.messageLog) text << line << "\n";
    for (const std::string& f : p.files) text << "owns " << f << "\n";
    // Each target maps to an operation whose source is the staged copy, and its mode and contents
    // are read from that copy.
    for (const auto& [target, op] : manifest) {
      struct stat st {};
      stat(op.source.c_str(), &st);
      text << "staged " << target << " " << std::oct << (st.st_mode & 07777) << std::dec << " ["
           << summary(readFile(op.source)) << "]\n";
    }
    // The payload's bytes must reach the digest whether they were inflated or skipped, so both
    // readers have to end with the same 32-byte digest.
    if (reader.next() == part::Signature) {
      reader.finishDigest();
      std::string digest(reinterpret_cast<const char*>(reader.digest()), 32);
      std::istringstream again(file);
      PackageReader plain(again, true);
      plain.addWanted(part::Signature);
      plain.next();
      plain.finishDigest();
      text << (digest == std::string(reinterpret_cast<const char*>(plain.digest()), 32)
                   ? "digest whole\n"
                   : "digest differs\n");
    }
    return text.str();
  });
}

TEST(Payload, StagesRegularFilesAndSkipsTheRest) {
  FakeRoot root;
  // The directory and link entries are neither staged nor owned, /etc/a is placed as /flash/etc/a,
  // and owned and staged paths come out sorted rather than in payload order.
  std::string file = vpk::serialise(package({
      entry("bin/x", "x-data", 0x81ED),
      entry("dir", varied(150000, 1), 0x41ED),
      entry("link", "bin/x", 0xA1FF),
      entry("/etc/a", "a-data"),
      entry("empty", ""),
      entry("big", varied(300001, 2)),
  }));
  // Large reads and skips cross the inflater's blocks.
  const std::string expected =
      "ok\n"
      "owns /flash/big\nowns /flash/bin/x\nowns /flash/empty\nowns /flash/etc/a\n"
      "staged /flash/big 644 [" + summary(varied(300001, 2)) + "]\n"
      "staged /flash/bin/x 755 [x-data]\n"
      "staged /flash/empty 644 []\n"
      "staged /flash/etc/a 644 [a-data]\n"
      "digest whole\n";
  EXPECT_EQ(extract(root, file), expected);
  // A disabled package's files go below /flash/x/<name>.
  std::string disabled = expected;
  // Each " /flash/" becomes " /FLASH/x/kite/" so the search never finds its own replacement, and
  // /FLASH is turned back afterwards; owns /flash/big becomes owns /flash/x/kite/big.
  for (size_t at; (at = disabled.find(" /flash/")) != std::string::npos;)
    disabled.replace(at, 8, " /FLASH/x/kite/");
  for (size_t at; (at = disabled.find("/FLASH")) != std::string::npos;) disabled.replace(at, 6, "/flash");
  EXPECT_EQ(extract(root, file, true), disabled);
}

TEST(Payload, HardwareClassOfEntries) {
  FakeRoot root;
  std::string file = vpk::serialise(package({entry("all", "0"), entry("c1", "1", 0x81A4, 1),
                                             entry("c2", "2", 0x81A4, 2), entry("c3", "3", 0x81A4, 3),
                                             entry("c4", "4", 0x81A4, 4)}));
  // With this processor value only the class-0 entry and the class-3 entry are staged.
  ScopedHardware machine({0x13020101});
  std::string text = extract(root, file);
  EXPECT_EQ(text, "ok\nowns /flash/all\nowns /flash/c3\nstaged /flash/all 644 [0]\n"
                  "staged /flash/c3 644 [3]\ndigest whole\n");
}

TEST(Payload, HardwareClassOfTheMachine) {
  struct Case {
    std::optional<uint32_t> pvr;
    long flash;  // the flash device's answer; -1: no device, or a request that fails
    std::optional<uint32_t> hardwareClass;
  };
  // Processor value 0x80211010 alone does not fix the class: a flash answer of 0x10 or 0xff gives
  // 2, while 0 or no answer gives 4. Without a processor value there is no class.
  const Case cases[] = {
      {std::nullopt, -1, std::nullopt}, {0x00830000, -1, 1},   {0x00850000, -1, 1},
      {0x00200000, -1, 2},              {0x13020000, -1, 3},   {0x13030000, -1, std::nullopt},
      {0x80211010, 0x10, 2},            {0x80212155, 0xff, 2}, {0x80211010, 0, 4},
      {0x80211010, -1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pvr.value_or(0)) + " " + std::to_string(c.flash));
    ScopedHardware machine({c.pvr, c.flash});
    EXPECT_EQ(platform::hardwareClass(), c.hardwareClass);
  }
}

TEST(Payload, HostTakesTheHardwareFromTheEnvironment) {
#if defined(__powerpc__) || defined(__PPC__)
  // GTEST_SKIP returns from the test, so the environment is never consulted on PowerPC.
  GTEST_SKIP() << "PowerPC reads its own register";
#endif
  struct Case {
    const char* pvr;
    const char* flash;  // null: no device
    std::optional<uint32_t> hardwareClass;
  };
  const Case cases[] = {
      {nullptr, nullptr, std::nullopt}, {"13020000", nullptr, 3}, {"80211010", "10", 2},
      {"80211010", nullptr, 4},         {"80211010", "-1", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pvr ? c.pvr : "-") + " " + (c.flash ? c.flash : "-"));
    // Values are hex text, and flash -1 reads the same as no device; both variables are cleared
    // after each case so none leaks into the next.
    if (c.pvr) setenv("INSTALLER_PLATFORM_PVR", c.pvr, 1);
    if (c.flash) setenv("INSTALLER_PLATFORM_FLASH", c.flash, 1);
    EXPECT_EQ(platform::hardwareClass(), c.hardwareClass);
    unsetenv("INSTALLER_PLATFORM_PVR");
    unsetenv("INSTALLER_PLATFORM_FLASH");
  }
}

TEST(Payload, BrokenPayloads) {
  // The reader still reaches the signature with the digest whole.
  const std::string broken = "failed\nERROR: installation of kite-7.1 failed: broken package\n";
  const std::string whole = "digest whole\n";
  FakeRoot root;
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  auto withPayload = [](const std::string& data) {
    vpk::Container c = package({});
    c.find(part::Payload)->data = data;
    return vpk::serialise(c);
  };
  std::string two = vpk::payloadEntries({entry("a", "aa"), entry("b", "bbbb")});
  std::string noise(9000, '\0');
  uint32_t seed = 1;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  std::string corrupt = vpk::deflateData(vpk::payloadEntries({entry("a", noise)}));
  corrupt[corrupt.size() / 2] ^= 0x55;
  // The flipped byte lies in a stored block: only the Adler-32 finds it, once
  // the file's data has been written.
  std::string corruptData(2 * noise.size(), '\0');
  // Inflating the damaged stream gives the bytes the installer writes for entry a; twice the
  // noise's size is ample, since the stream holds only that entry's header, its one-byte name and
  // the noise.
  uLongf corruptSize = corruptData.size();
  uncompress(reinterpret_cast<Bytef*>(corruptData.data()), &corruptSize,
             reinterpret_cast<const Bytef*>(corrupt.data()), static_cast<uLong>(corrupt.size()));
  corruptData.resize(corruptSize);
  corruptData.erase(0, kEntryHeaderSize + 1);  // the file's data, after its entry header and name
  const std::string twoStream = vpk::deflateData(two);
  std::string wrongCheck = twoStream;
  // The last byte of a zlib stream belongs to its 4-byte Adler-32 trailer, so only the check
  // fails.
  wrongCheck.back() ^= 0x01;
  const std::string bothStaged =
      "owns /flash/a\nowns /flash/b\nstaged /flash/a 644 [aa]\nstaged /flash/b 644 [bbbb]\n";
  // A payload refused before its signature leaves its files owner-only.
  const std::string bothStagedOwnerOnly =
      "owns /flash/a\nowns /flash/b\nstaged /flash/a 600 [aa]\nstaged /flash/b 600 [bbbb]\n";
  // A payload ending exactly at an entry boundary counts as complete, while one cut inside an
  // entry, the zlib stream or its check fails. Bytes after the stream's end are ignored, and each
  // entry with an invalid name stages nothing.
  const Case cases[] = {
      {"cut in the last file's data", withPayload(vpk::deflateData(two.substr(0, two.size() - 1))),
       broken + "owns /flash/a\nowns /flash/b\nstaged /flash/a 600 [aa]\nstaged /flash/b 600 []\n" +
           whole},
      {"cut right after an entry", withPayload(vpk::deflateData(two.substr(0, 32 + 3))),
       "ok\nowns /flash/a\nstaged /flash/a 644 [aa]\ndigest whole\n"},
      {"cut in a name", withPayload(vpk::deflateData(two.substr(0, 30))), broken + whole},
      {"cut in the zlib stream", withPayload(vpk::deflateData(two).substr(0, 12)), broken + whole},
      {"corrupt zlib data", withPayload(corrupt),
       broken + "owns /flash/a\nstaged /flash/a 600 [" + summary(corruptData) + "]\n" + whole},
      {"not zlib at all", withPayload("plain text"), broken + whole},
      // An empty part is an empty payload; any byte present must be a whole stream.
      {"an empty part", withPayload(""), "ok\n" + whole},
      {"a zlib header only", withPayload(twoStream.substr(0, 2)), broken + whole},
      {"an empty stream", withPayload(vpk::deflateData("")), "ok\n" + whole},
      {"wrong Adler-32", withPayload(wrongCheck), broken + bothStagedOwnerOnly + whole},
      {"cut in the Adler-32", withPayload(twoStream.substr(0, twoStream.size() - 1)),
       broken + bothStagedOwnerOnly + whole},
      {"bytes after the end of the stream", withPayload(twoStream + "trailing"),
       "ok\n" + bothStaged + whole},
      {"parent directory", vpk::serialise(package({entry("a/../../b", "x")})), broken + whole},
      {"parent of a directory entry", vpk::serialise(package({entry("..", "", 0x41ED)})), broken + whole},
      {"line feed", vpk::serialise(package({entry("a\nb", "x")})), broken + whole},
      {"the tree itself", vpk::serialise(package({entry(".", "x")})), broken + whole},
      {"a directory", vpk::serialise(package({entry("bin/", "x")})), broken + whole},
      {"an empty component", vpk::serialise(package({entry("bin//x", "x")})), broken + whole},
      {"NUL", vpk::serialise(package({entry(std::string("a\0b", 3), "x")})), broken + whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract(root, c.file), c.expected);
  }
  // Names that only look alike are fine.
  EXPECT_EQ(extract(root, vpk::serialise(package({entry("a/..b/c..", "x")}))),
            "ok\nowns /flash/a/..b/c..\nstaged /flash/a/..b/c.. 644 [x]\ndigest whole\n");
}

TEST(Payload, ALargePayloadIsInflatedAheadAndStillHashedWhole) {
  // Noise does not shrink: over 1 MiB of payload part, which is inflated on
  // a helper thread that also reads and hashes the package.
  FakeRoot root;
  std::vector<vpk::PayloadEntry> entries;
  for (uint32_t i = 0; i < 3; ++i) {
    std::string noise(500000 + i, '\0');
    uint32_t seed = 7 + i;
    for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
    entries.push_back(entry("f" + std::to_string(i), noise));
  }
  vpk::Container c = package(entries);
  const std::string stream = c.find(part::Payload)->data;
  // The part must exceed 1 MiB for the helper-thread path to be the one tested.
  ASSERT_GT(stream.size(), 1u << 20);
  // What each file holds when the payload inflates to raw.
  auto outcome = [&](const std::string& raw, const std::string& head, const char* mode) {
    std::string text = head;
    for (const auto& e : entries) text += "owns /flash/" + e.name + "\n";
    size_t at = 0;
    for (const auto& e : entries) {
      at += kEntryHeaderSize + e.name.size();
      text += "staged /flash/" + e.name + " " + mode + " [" + summary(raw.substr(at, e.data.size())) + "]\n";
      at += e.data.size();
    }
    return text + "digest whole\n";
  };
  EXPECT_EQ(extract(root, vpk::serialise(c)), outcome(vpk::payloadEntries(entries), "ok\n", "644"));

  // A byte flipped in a stored block: only the Adler-32 at the end finds it,
  // after every file was written; they stay owner-only.
  std::string corrupt = stream;
  corrupt[corrupt.size() / 2] ^= 0x55;
  // Twice the stream's size is enough room because the noise barely compresses.
  std::string raw(stream.size() * 2, '\0');
  uLongf rawSize = raw.size();
  uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
             reinterpret_cast<const Bytef*>(corrupt.data()), static_cast<uLong>(corrupt.size()));
  raw.resize(rawSize);
  // The flip keeps the payload's length, so every file is still written in full, but changes its
  // contents.
  ASSERT_EQ(raw.size(), vpk::payloadEntries(entries).size());
  ASSERT_NE(raw, vpk::payloadEntries(entries));
  c.find(part::Payload)->data = corrupt;
  EXPECT_EQ(extract(root, vpk::serialise(c)),
            outcome(raw, "failed\nERROR: installation of kite-7.1 failed: broken package\n", "600"));
}

TEST(Payload, FileThatCannotBeWritten) {
  FakeRoot root;
  // 1 MiB tmpfs mounts make the 2 MiB file overflow /flash.
  TmpfsMount flash(root.host("/flash"), "1m");
  TmpfsMount ram(root.host("/ram"), "1m");
  if (!flash.mounted() || !ram.mounted()) GTEST_SKIP() << "no tmpfs here";
  std::string file = vpk::serialise(package({entry("small", "s"), entry("huge", std::string(2 << 20, 'h'))}));
  std::string text = extract(root, file);
  // Only the result and error lines are compared; the files staged before the failure are not
  // checked.
  EXPECT_EQ(text.substr(0, text.find("owns")),
            "failed\nERROR: installation of kite-7.1 failed: disk is too small\n");
}

}  // namespace
