#include "platform/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

namespace {

using platform::Inflater;

std::string stateName(Inflater::State state) {
  switch (state) {
    case Inflater::State::Running: return "running";
    case Inflater::State::Ended: return "ended";
    case Inflater::State::Damaged: return "damaged";
  }
  return "?";
}

// Text with a few binary runs, long enough for several deflate blocks and
// matches reaching back across the 32 KiB window.
std::string content(size_t size) {
  std::string text;
  uint32_t seed = 7;
  while (text.size() < size) {
    seed = seed * 1103515245 + 12345;
    if ((seed >> 16) % 9 == 0)
      for (int i = 0; i < 12; ++i) text += static_cast<char>((seed = seed * 69069 + 1) >> 24);
    else
      text += "line " + std::to_string((seed >> 8) % 5000) + " of the text\n";
  }
  text.resize(size);
  return text;
}

std::string deflated(const std::string& raw, int level = Z_DEFAULT_COMPRESSION) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), level),
            Z_OK);
  out.resize(size);
  return out;
}

// The zlib header's second byte recomputed so that the header check holds.
std::string withHeader(std::string stream, uint8_t cmf, uint8_t flags) {
  stream[0] = static_cast<char>(cmf);
  flags &= 0xE0;
  flags = static_cast<uint8_t>(flags + (31 - (cmf * 256 + flags) % 31) % 31);
  stream[1] = static_cast<char>(flags);
  return stream;
}

// A stream made with a preset dictionary, its header then changed to ask for
// none: its first matches reach back before the start of the output.
std::string reachingBeforeTheStart() {
  const std::string dictionary = "the quick brown fox jumps over the lazy dog";
  z_stream zs{};
  EXPECT_EQ(deflateInit(&zs, Z_DEFAULT_COMPRESSION), Z_OK);
  deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.data()),
                       static_cast<uInt>(dictionary.size()));
  std::string raw = "the lazy dog jumps over the quick brown fox";
  std::string out(256, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(raw.data());
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  out.erase(2, 4);  // the dictionary's Adler-32
  return withHeader(out, static_cast<uint8_t>(out[0]), static_cast<uint8_t>(out[1]) & ~0x20);
}

struct Outcome {
  std::string state;
  std::string output;
};

// Feeds the stream in pieces of inPiece bytes and takes the output in pieces
// of outPiece bytes, as a reader of a part would; the end of the input is
// told with finish().
Outcome run(const std::string& stream, size_t inPiece, size_t outPiece) {
  Inflater inflater;
  Outcome outcome;
  std::string out(outPiece, '\0');
  size_t fed = 0;
  for (;;) {
    uint32_t got = inflater.inflate(out.data(), static_cast<uint32_t>(out.size()));
    outcome.output.append(out, 0, got);
    if (got > 0) continue;
    if (inflater.state() != Inflater::State::Running) break;
    EXPECT_TRUE(inflater.needsInput());
    if (fed == stream.size()) {
      inflater.finish();
      break;
    }
    size_t n = std::min(inPiece, stream.size() - fed);
    inflater.feed(stream.data() + fed, static_cast<uint32_t>(n));
    fed += n;
  }
  outcome.state = stateName(inflater.state());
  return outcome;
}

TEST(Inflater, EndsOnlyAStreamWhoseCheckValueMatches) {
  SCOPED_TRACE(Inflater::backend());
  const std::string data = content(100000);
  const std::string stream = deflated(data);
  std::string wrongCheck = stream;
  wrongCheck.back() ^= 0x01;
  std::string storedLengthLies = deflated("stored", 0);
  storedLengthLies[3] ^= 0x01;  // LEN no longer matches NLEN
  std::string reservedBlockType = stream;
  reservedBlockType[2] |= 0x06;  // BTYPE 3

  struct Case {
    const char* name;
    std::string stream;
    const char* state;
    const std::string* output;  // compared when given
  };
  const std::string empty;
  const Case cases[] = {
      {"whole stream", stream, "ended", &data},
      {"bytes after the end of the stream", stream + "trailing", "ended", &data},
      {"stored blocks", deflated(data, 0), "ended", &data},
      {"nothing inflated", deflated(""), "ended", &empty},
      {"no input", "", "damaged", nullptr},
      {"only the header", stream.substr(0, 2), "damaged", nullptr},
      {"cut in the data", stream.substr(0, stream.size() / 2), "damaged", nullptr},
      {"cut in the Adler-32", stream.substr(0, stream.size() - 1), "damaged", nullptr},
      {"wrong Adler-32", wrongCheck, "damaged", nullptr},
      {"header check fails", stream.substr(0, 1) + char(stream[1] ^ 1) + stream.substr(2), "damaged", nullptr},
      {"method other than deflate", withHeader(stream, 0x77, 0x80), "damaged", nullptr},
      {"window larger than 32 KiB", withHeader(stream, 0x88, 0x80), "damaged", nullptr},
      {"preset dictionary asked for", withHeader(stream, 0x78, 0xA0), "damaged", nullptr},
      {"reserved block type", reservedBlockType, "damaged", nullptr},
      {"stored block length check fails", storedLengthLies, "damaged", nullptr},
      {"match reaching before the start", reachingBeforeTheStart(), "damaged", nullptr},
      {"not zlib at all", "plain text", "damaged", nullptr},
  };
  // However the input comes and the output is taken, the outcome is the same.
  const std::pair<size_t, size_t> pieces[] = {{1 << 20, 1 << 20}, {65536, 65536}, {7, 4093}, {1, 1}};
  for (const Case& c : cases) {
    for (auto [in, out] : pieces) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(in) + " in, " +
                   std::to_string(out) + " out");
      if (in == 1 && c.stream.size() > 4096) continue;  // byte by byte only for small ones
      Outcome outcome = run(c.stream, in, out);
      EXPECT_EQ(outcome.state, c.state);
      if (c.output != nullptr) {
        EXPECT_TRUE(outcome.output == *c.output);
      }
    }
  }
}

// Whatever the library behind it, every cut and every flipped bit of a stream
// ends as zlib's own one-shot inflate ends it.
TEST(Inflater, EveryCutAndFlippedBitEndsAsZlibSays) {
  SCOPED_TRACE(Inflater::backend());
  const std::string data = content(600);
  const std::string stream = deflated(data);
  auto zlibSays = [&](const std::string& s, std::string* output) {
    std::string out(2 * data.size() + 64, '\0');
    uLongf size = out.size();
    int result = uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                            reinterpret_cast<const Bytef*>(s.data()), static_cast<uLong>(s.size()));
    out.resize(size);
    *output = out;
    return std::string(result == Z_OK ? "ended" : "damaged");
  };
  std::string expected;
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    std::string s = stream.substr(0, cut);
    ASSERT_EQ(run(s, 5, 61).state, zlibSays(s, &expected)) << "cut at " << cut;
  }
  for (size_t at = 0; at < stream.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string s = stream;
      s[at] = static_cast<char>(s[at] ^ (1 << bit));
      Outcome outcome = run(s, 5, 61);
      ASSERT_EQ(outcome.state, zlibSays(s, &expected)) << "bit " << bit << " of byte " << at;
      if (outcome.state == "ended") {
        ASSERT_TRUE(outcome.output == expected);
      }
    }
  }
}

}  // namespace
