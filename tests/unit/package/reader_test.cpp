/*
 * Tests PackageReader, an istream that walks the parts of a serialised package container. It stops
 * only at part types registered with addWanted and bounds reads and seeks to the current part.
 * Containers are built from raw parts and serialised with vpk::serialise. The tests cover the file
 * header fields, skipping of unwanted parts and the failed state, and the running digest from the
 * header part to the signature part's header. That digest is SHA-1, or SHA-256 when a digest
 * selector part is present, and each bundle member gets its own. They also cover the optional copy
 * stream, put-back without rehashing, seeking on hashing and plain readers, and a part whose size
 * runs past the end.
 */
#include "package/reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "package/format.h"
#include "platform/crypto.h"
#include "vpk/writer.h"

namespace {

vpk::Part raw(int32_t type, std::string data) {
  // The type is narrowed to 16 bits, so a type with no named constant, such as 7, can be written
  // too.
  return vpk::Part{static_cast<uint16_t>(type), std::move(data), std::nullopt,
                   vpk::SignatureKind::None};
}

// Header part, an unwanted part, depends, payload-like data, signature.
vpk::Container sample() {
  vpk::Container c;
  // Part 7 is never registered as wanted, so every test sees it skipped. The payload is 40000
  // bytes, and the signature is kFullSignatureSize bytes.
  c.parts = {raw(part::Header, vpk::headerPartData("kite", 0x07010000, 1000, 0)),
             raw(7, "unwanted"), raw(part::Depends, vpk::recordListData({{"base", 1, 0, 0}})),
             raw(part::Payload, std::string(40000, 'p')),
             raw(part::Signature, std::string(kFullSignatureSize, 's'))};
  return c;
}

void wantAll(PackageReader& r) {
  // Every type in sample() except 7.
  for (int32_t t : {part::Header, part::Depends, part::Payload, part::Signature})
    r.addWanted(static_cast<uint32_t>(t));
}

std::string sha1Of(const std::string& bytes) {
  platform::SHA1 h;
  h.feed(bytes.data(), bytes.size());
  // Zeroed and kept at 32 bytes, so a 20-byte SHA-1 result compares against the 32 bytes that
  // digestOf takes, with the last 12 bytes zero.
  uint8_t d[32] = {};
  h.finish(d);
  return std::string(reinterpret_cast<char*>(d), 32);
}

std::string sha256Of(const std::string& bytes) {
  platform::SHA256 h;
  h.feed(bytes.data(), bytes.size());
  uint8_t d[32];
  h.finish(d);
  return std::string(reinterpret_cast<char*>(d), 32);
}

std::string digestOf(const PackageReader& r) {
  return std::string(reinterpret_cast<const char*>(r.digest()), 32);
}

// Drives a reader to the signature part, reading `readEach` bytes of every
// part before moving on, and returns the digest there.
std::string digestAtSignature(const std::string& file, std::streamsize readEach) {
  std::istringstream in(file);
  PackageReader r(in, true);
  wantAll(r);
  // -1 means the end or a failed state. Returning at once makes the test fail instead of looping.
  while (r.next() != part::Signature) {
    EXPECT_NE(r.currentType(), -1);
    if (r.currentType() == -1) return {};
    std::string buffer(static_cast<size_t>(readEach), '\0');
    // A readEach larger than the part sets fail. clear() is needed, because a failed reader's
    // next() returns -1.
    r.read(buffer.data(), readEach);
    r.clear();
  }
  // Must be called at the signature part before digest() is read.
  r.finishDigest();
  return digestOf(r);
}

// A stream buffer over a string that counts the bytes taken from it and, like
// a pipe, may refuse every seek.
class SourceBuf : public std::streambuf {
 public:
  SourceBuf(std::string data, bool seekable) : data_(std::move(data)), seekable_(seekable) {}
  // Counts only bytes consumed through uflow and xsgetn. Peeks and seeks add nothing, so it
  // measures what the reader really read.
  size_t taken = 0;

 protected:
  // No get area is ever set, so every character access goes through these overrides and is
  // counted.
  int_type underflow() override {
    return pos_ < data_.size() ? traits_type::to_int_type(data_[pos_]) : traits_type::eof();
  }
  int_type uflow() override {
    int_type c = underflow();
    if (c != traits_type::eof()) ++pos_, ++taken;
    return c;
  }
  std::streamsize xsgetn(char* buffer, std::streamsize count) override {
    size_t n = std::min(static_cast<size_t>(count), data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    taken += n;
    return static_cast<std::streamsize>(n);
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    // Only relative seeks are served. When seekable_ is false every seek fails, as on a pipe, and
    // a reader must read through instead.
    if (!seekable_ || dir != std::ios_base::cur) return pos_type(off_type(-1));
    pos_ += static_cast<size_t>(off);
    return pos_type(static_cast<off_type>(pos_));
  }

 private:
  std::string data_;
  size_t pos_ = 0;
  bool seekable_;
};

// Each case gives bytes and the expected magic and total length. For a length field of 16 the
// total is 24, and for all-ones it is 7; both equal the field plus 8 modulo 2^32. Seven bytes are
// too few, and leave kNoMagic and 0.
TEST(PackageReader, FileHeader) {
  struct Case {
    std::string bytes;
    bool good;
    uint32_t magic;
    uint32_t totalLength;
  };
  const std::string length = std::string("\x10\0\0\0", 4);
  const Case cases[] = {
      {"", false, kNoMagic, 0},
      {std::string("\x1E\xF1\xD0\xBA\x10\0\0", 7), false, kNoMagic, 0},
      {"\x1E\xF1\xD0\xBA" + length, true, kPackageMagic, 24},
      {"\xFB\x0F\x10\xA1" + length, true, kUnrecordedMagic, 24},
      {"\xBA\xD0\xF1\x1E" + length, false, 0x1EF1D0BA, 24},  // written big-endian
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, kNoMagic, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::istringstream in(c.bytes);
    PackageReader r(in, true);
    r.addWanted(part::Header);
    EXPECT_EQ(r.good(), c.good);
    EXPECT_EQ(r.magic(), c.magic);
    EXPECT_EQ(r.totalLength(), c.totalLength);
    // None of the inputs holds a part, so next() reaches the end at once.
    EXPECT_EQ(r.next(), -1);  // no part follows in any of them
    EXPECT_EQ(r.currentType(), -1);
  }
}

TEST(PackageReader, StopsOnlyAtWantedPartsAndBoundsReads) {
  vpk::Container c = sample();
  // A zero-length Note part right after the header part.
  c.parts.insert(c.parts.begin() + 1, raw(part::Note, ""));
  std::istringstream in(vpk::serialise(c));
  PackageReader r(in, false);
  r.addWanted(part::Note);
  r.addWanted(part::Depends);
  r.addWanted(part::Header);

  ASSERT_EQ(r.next(), part::Header);
  // The header part's data for "kite" is 36 bytes. position() counts from the start of the file,
  // past the file header and this part's header.
  EXPECT_EQ(r.remaining(), 36u);
  EXPECT_EQ(r.position(), kFileHeaderSize + kPartHeaderSize);

  // A part of size 0 is returned; reading from it ends at once.
  ASSERT_EQ(r.next(), part::Note);
  EXPECT_EQ(r.get(), std::char_traits<char>::eof());
  EXPECT_TRUE(r.eof() && r.fail());
  // The eof/fail state set by the empty part blocks next() until clear().
  EXPECT_EQ(r.next(), -1);  // failed until the caller clears
  r.clear();

  // The part of type 7 is skipped. Reads end at the part's end.
  ASSERT_EQ(r.next(), part::Depends);
  // The single depends record for "base" takes 34 bytes. A 64-byte read stops there, so it yields
  // 34 bytes and sets fail.
  EXPECT_EQ(r.remaining(), 34u);
  char buffer[64];
  r.read(buffer, sizeof buffer);
  EXPECT_EQ(r.gcount(), 34);
  EXPECT_EQ(std::string(buffer + 2, 4), "base");
  EXPECT_TRUE(r.fail());
  r.clear();

  // The rest of the file is part 7, the payload and the signature, none of them wanted. next()
  // runs to the end and leaves eof and fail set.
  EXPECT_EQ(r.next(), -1);  // payload and signature are not wanted
  EXPECT_TRUE(r.eof() && r.fail());
}

TEST(PackageReader, DigestCoversHeaderPartThroughSignaturePartHeader) {
  struct Case {
    const char* name;
    int selectorAt;  // index of the digest selector part, -1 for none
    bool sha256;
  };
  const Case cases[] = {{"sha1", -1, false}, {"selector first", 0, true},
                        {"selector after header", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpk::Container container = sample();
    if (c.selectorAt >= 0)
      container.parts.insert(container.parts.begin() + c.selectorAt, raw(part::DigestSelector, "x"));
    std::string file = vpk::serialise(container);
    // From the part header of the header part, or of the selector when it
    // comes later and restarts nothing but switches the hash, to the end of
    // the signature part's header.
    size_t headerStart = kFileHeaderSize + (c.selectorAt == 0 ? kPartHeaderSize + 1 : 0);
    // The signature's data is excluded, but its part header is included.
    size_t signatureEnd = file.size() - kFullSignatureSize;
    std::string expected;
    if (!c.sha256) {
      expected = sha1Of(file.substr(headerStart, signatureEnd - headerStart));
    } else {
      // A selector after the header part switches to SHA-256 from the selector's own part header,
      // at kFileHeaderSize + kPartHeaderSize + 36, just past the 36-byte header data.
      size_t from = c.selectorAt == 0 ? headerStart : kFileHeaderSize + kPartHeaderSize + 36;
      expected = sha256Of(file.substr(from, signatureEnd - from));
    }

    std::istringstream in(file);
    PackageReader r(in, true);
    wantAll(r);
    while (r.next() != part::Signature) ASSERT_NE(r.currentType(), -1);
    r.finishDigest();
    EXPECT_EQ(r.digestIsSha256(), c.sha256);
    EXPECT_EQ(digestOf(r), expected);
    // However much of each part is read, the digest is the same.
    for (std::streamsize each : {0, 1, 5, 100000}) EXPECT_EQ(digestAtSignature(file, each), expected);

    // The writer signs over the same digest.
    std::string signedOver;
    // Legacy kind so that signContainer calls the signer below. The signer records the digest it
    // is given and returns kLegacySignatureSize zero bytes.
    container.parts.back().signature = vpk::SignatureKind::Legacy;
    vpk::signContainer(container, [&](const uint8_t* digest, bool sha256, bool) {
      EXPECT_EQ(sha256, c.sha256);
      signedOver.assign(reinterpret_cast<const char*>(digest), 32);
      return std::vector<uint8_t>(kLegacySignatureSize);
    });
    EXPECT_EQ(signedOver, expected);
  }
}

TEST(PackageReader, BundleMembersHaveTheirOwnDigests) {
  vpk::Container c;
  // Two members, each a header part followed by its signature part, after a bundle header part.
  c.parts = {raw(part::BundleHeader, vpk::headerPartData("set", 1, 1, 0)),
             raw(part::Header, vpk::headerPartData("a", 1, 1, 0)), raw(part::Signature, "sig-a"),
             raw(part::Header, vpk::headerPartData("b", 1, 1, 0)), raw(part::Signature, "sig-b")};
  std::string file = vpk::serialise(c);
  std::istringstream in(file);
  PackageReader r(in, true);
  wantAll(r);
  std::vector<std::string> digests;
  while (r.next() != -1)
    if (r.currentType() == part::Signature) {
      r.finishDigest();
      digests.push_back(digestOf(r));
    }
  ASSERT_EQ(digests.size(), 2u);
  // Member a's digest starts at its header part's part header, after the bundle header part's 36
  // data bytes. It ends before the "sig-a" data. Member b's digest restarts right after that data.
  size_t a = kFileHeaderSize + kPartHeaderSize + 36;
  size_t b = file.find("sig-a") + 5;
  EXPECT_EQ(digests[0], sha1Of(file.substr(a, b - 5 - a)));
  EXPECT_EQ(digests[1], sha1Of(file.substr(b, file.size() - 5 - b)));
}

TEST(PackageReader, CopyReceivesEveryByteOnceInFileOrder) {
  vpk::Container c = sample();
  // Four bytes, shorter than a part header.
  c.trailer = "tail";  // a fragment shorter than a part header is not copied
  std::string file = vpk::serialise(c);
  std::istringstream in(file);
  std::ostringstream copy;
  PackageReader r(in, true, &copy);
  wantAll(r);
  ASSERT_EQ(r.next(), part::Header);
  ASSERT_EQ(r.get(), 'k');
  // 'k' is put back and read again as part of "kite", yet it must appear once in the copy.
  ASSERT_TRUE(r.unget());  // put back and read again: copied once
  char name[4];
  ASSERT_TRUE(r.read(name, 4));
  ASSERT_TRUE(r.putback('e'));
  ASSERT_EQ(r.get(), 'e');
  ASSERT_EQ(r.next(), part::Depends);
  // Seeking forward within the part still passes the skipped bytes to the copy.
  ASSERT_TRUE(r.seekg(10, std::ios::cur));  // sought through
  EXPECT_EQ(r.tellg(), 10);
  ASSERT_EQ(r.next(), part::Payload);
  ASSERT_EQ(r.next(), part::Signature);
  r.finishDigest();
  uint8_t signature[kFullSignatureSize + 10];
  // The buffer is 10 bytes larger, but the read stops at the part's end. These bytes are not added
  // to the digest.
  EXPECT_EQ(r.readUnhashed(signature, sizeof signature), kFullSignatureSize);
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(r.next(), -1);
  // Every byte except the 4-byte trailer, in file order.
  EXPECT_EQ(copy.str(), file.substr(0, file.size() - 4));
}

TEST(PackageReader, PutBackDoesNotHashTwice) {
  std::string file = vpk::serialise(sample());
  // Computed with no reads at all, since the digest does not depend on what was read.
  std::string expected = digestAtSignature(file, 0);

  std::istringstream in(file);
  PackageReader r(in, true);
  wantAll(r);
  ASSERT_EQ(r.next(), part::Header);
  // Nothing of the part has been read yet, so there is nothing to unget.
  EXPECT_TRUE(r.unget().fail());  // nothing of the part consumed yet
  r.clear();
  char buffer[8];
  r.read(buffer, sizeof buffer);
  r.unget();
  r.unget();
  // Reads 8 bytes, puts back 2 and reads 3. The 2 bytes read twice must not be hashed twice.
  r.read(buffer, 3);
  ASSERT_TRUE(r);
  while (r.next() != part::Signature) ASSERT_NE(r.currentType(), -1);
  r.finishDigest();
  EXPECT_EQ(digestOf(r), expected);
}

TEST(PackageReader, SeeksStayInsideThePart) {
  std::string file = vpk::serialise(sample());
  struct Case {
    bool hashing;
    bool backwardsWorks;
  };
  // A plain reader may seek backwards; a hashing reader must refuse, since those bytes are already
  // in the digest.
  for (Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.hashing);
    std::istringstream in(file);
    PackageReader r(in, c.hashing);
    wantAll(r);
    ASSERT_EQ(r.next(), part::Header);
    // Offsets are relative to the part's start. Reading byte 16 leaves 36 - 17 = 19.
    ASSERT_TRUE(r.seekg(16));  // forward: the version field
    EXPECT_EQ(r.get(), 0);
    EXPECT_EQ(r.remaining(), 36u - 17);
    EXPECT_EQ(r.position(), kFileHeaderSize + kPartHeaderSize + 17);
    EXPECT_EQ(static_cast<bool>(r.seekg(0)), c.backwardsWorks);
    r.clear();
    if (c.backwardsWorks) {
      EXPECT_EQ(r.get(), 'k');
    }
    // The part is 36 bytes, so offset 37 lies past its end.
    EXPECT_FALSE(r.seekg(37));  // past the part
    r.clear();
    ASSERT_TRUE(r.seekg(-4, std::ios::end));
    // 36 - 4 = 32.
    EXPECT_EQ(r.tellg(), 32);
    ASSERT_TRUE(r.seekg(0, std::ios::end));
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(r.next(), part::Depends);
  }
}

TEST(PackageReader, PlainReaderSeeksOverSkippedPartsAndReadsThroughOnAPipe) {
  std::string file = vpk::serialise(sample());
  // The file header, the part headers of header, part 7, depends and payload, and the 'k' and 'p'
  // bytes read.
  const size_t readOnly = kFileHeaderSize + 4 * kPartHeaderSize + 2;  // headers + 2 bytes read
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable);
    SourceBuf source(file, seekable);
    std::istream in(&source);
    PackageReader r(in, false);
    r.addWanted(part::Header);
    r.addWanted(part::Payload);
    ASSERT_EQ(r.next(), part::Header);
    ASSERT_EQ(r.get(), 'k');
    ASSERT_EQ(r.next(), part::Payload);
    EXPECT_EQ(r.remaining(), 40000u);
    EXPECT_EQ(r.get(), 'p');
    // On a pipe, nothing is sought over. Everything up to the first payload byte is read: the file
    // minus the signature data, its part header and the 39999 unread payload bytes.
    EXPECT_EQ(source.taken, seekable ? readOnly : file.size() - kFullSignatureSize -
                                                      kPartHeaderSize - 39999);
  }
}

TEST(PackageReader, PartRunningPastTheEndFails) {
  vpk::Container c = sample();
  // The payload's size field claims 2^30 bytes, and with the signature removed the file ends
  // inside that claim. The payload is still returned with that size, but moving past it fails on
  // both a hashing and a plain reader.
  c.parts[3].sizeField = 1u << 30;
  c.parts.pop_back();
  std::string file = vpk::serialise(c);
  for (bool hashing : {true, false}) {
    std::istringstream in(file);
    PackageReader r(in, hashing);
    wantAll(r);
    ASSERT_EQ(r.next(), part::Header);
    ASSERT_EQ(r.next(), part::Depends);
    ASSERT_EQ(r.next(), part::Payload);
    EXPECT_EQ(r.remaining(), 1u << 30);
    EXPECT_EQ(r.next(), -1);
    EXPECT_TRUE(r.eof() && r.fail());
  }
}

}  // namespace
