#include "package/payload.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>

namespace {

// Text runs between runs of noise: deflate shrinks it to about half, so a
// stream of a few MiB spans many input and output blocks.
std::string content(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = (i / 700) % 2 ? static_cast<char>((seed = seed * 1103515245 + 12345) >> 24)
                            : "a line of the payload, 0123456789\n"[i % 34];
  return data;
}

std::string deflated(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 6),
            Z_OK);
  out.resize(size);
  return out;
}

uint32_t fnv(const char* data, size_t size, uint32_t hash) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<uint8_t>(data[i])) * 16777619u;
  return hash;
}

// Reads source the way the installer reads a payload (short reads of
// headers, skips, 64 KiB reads of file data, a few bytes at a time) until
// the end, and tells what it got: bytes, their checksum, whether the stream
// was damaged, how much of the source the stream says it took and how much
// it really read.
std::string readAll(const std::string& source, bool ahead) {
  std::istringstream compressed(source);
  PayloadStream in(compressed.rdbuf());
  if (ahead) {
    EXPECT_TRUE(in.inflateAhead());
  }
  uint64_t total = 0;
  uint32_t hash = 2166136261u;
  std::string chunk(65536, '\0');
  for (int step = 0; in.good(); ++step) {
    const std::streamsize want = step % 4 == 0 ? 32 : step % 4 == 1 ? 65536 : step % 4 == 2 ? 3 : 0;
    if (want == 0) {
      in.seekg(1000, std::ios::cur);  // skipped: counted, not hashed
      if (in.good()) total += 1000;
      continue;
    }
    in.read(chunk.data(), want);
    total += static_cast<uint64_t>(in.gcount());
    hash = fnv(chunk.data(), static_cast<size_t>(in.gcount()), hash);
  }
  const bool damaged = in.damaged();
  std::ostringstream out;
  out << total << " bytes " << std::hex << hash << std::dec << (damaged ? " damaged" : " whole")
      << ", took " << in.sourceTaken() << " of the source, read "
      << static_cast<int64_t>(compressed.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
  return out.str();
}

TEST(PayloadStream, InflatingAheadReadsWhatTheCallersThreadReads) {
  const std::string raw = content(3 << 20, 11);
  const std::string whole = deflated(raw);
  std::string corrupt = whole;
  corrupt[corrupt.size() / 2] ^= 0x55;
  std::string wrongCheck = whole;
  wrongCheck.back() ^= 0x01;
  struct Case {
    const char* name;
    std::string source;
    bool damaged;
  };
  const Case cases[] = {
      {"whole, many blocks", whole, false},
      {"bytes after the end of the stream", whole + std::string(100000, 'x'), false},
      {"cut in the middle", whole.substr(0, whole.size() / 2), true},
      {"corrupt in the middle", corrupt, true},
      {"wrong Adler-32", wrongCheck, true},
      {"an empty stream", deflated(""), false},
      {"not zlib at all", "plain text", true},
      {"nothing", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string onCaller = readAll(c.source, false);
    EXPECT_EQ(readAll(c.source, true), onCaller);
    EXPECT_NE(onCaller.find(c.damaged ? " damaged" : " whole"), std::string::npos) << onCaller;
  }
  // The whole stream gives every byte, and its end is where the stream ends.
  std::istringstream compressed(whole);
  PayloadStream in(compressed.rdbuf());
  ASSERT_TRUE(in.inflateAhead());
  std::string back(raw.size() + 1, '\0');
  in.read(back.data(), static_cast<std::streamsize>(back.size()));
  EXPECT_EQ(static_cast<size_t>(in.gcount()), raw.size());
  back.resize(raw.size());
  EXPECT_TRUE(back == raw);
  EXPECT_FALSE(in.damaged());
  EXPECT_EQ(in.sourceTaken(), whole.size());
}

TEST(PayloadStream, AReaderThatStopsEarlyStopsTheHelper) {
  const std::string raw = content(4 << 20, 5);
  const std::string whole = deflated(raw);
  for (size_t stopAt : {size_t{0}, size_t{100}, size_t{70000}, size_t{1} << 20}) {
    SCOPED_TRACE(stopAt);
    std::istringstream compressed(whole);
    {
      PayloadStream in(compressed.rdbuf());
      ASSERT_TRUE(in.inflateAhead());
      std::string part(stopAt, '\0');
      in.read(part.data(), static_cast<std::streamsize>(part.size()));
      EXPECT_EQ(static_cast<size_t>(in.gcount()), stopAt);
      // Asked midway, it stops the helper, which was still running: not
      // damaged, and the rest still reads, inflated on the caller's thread.
      if (stopAt == 100) {
        EXPECT_FALSE(in.damaged());
        std::string rest(raw.size(), '\0');
        in.read(rest.data(), static_cast<std::streamsize>(rest.size()));
        EXPECT_EQ(static_cast<size_t>(in.gcount()), raw.size() - stopAt);
        rest.resize(static_cast<size_t>(in.gcount()));
        EXPECT_TRUE(part + rest == raw);
        EXPECT_FALSE(in.damaged());
        EXPECT_EQ(in.sourceTaken(), whole.size());
        continue;
      }
    }
    // Gone with the stream: a few blocks read ahead at most, and the source
    // is the caller's again.
    const auto read = static_cast<uint64_t>(compressed.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
    EXPECT_LT(read, stopAt / 2 + (1u << 20));
    EXPECT_TRUE(compressed.seekg(0).good());
  }
}

}  // namespace
