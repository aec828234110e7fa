#include "package/sha256_variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/crypto.h"

namespace {

// The published constants, derived here rather than copied: the first 32
// fraction bits of the square roots of the first 8 primes (initial words) and
// of the cube roots of the first 64 primes (round constants).
// Unsigned 128-bit numbers from two 64-bit halves (no compiler extension:
// 32-bit targets have none), just enough for the root search below.
struct U128 {
  uint64_t hi = 0, lo = 0;
};

// a * b; the product must fit 128 bits.
U128 times(U128 a, uint64_t b) {
  uint64_t a0 = a.lo & 0xFFFFFFFF, a1 = a.lo >> 32, b0 = b & 0xFFFFFFFF, b1 = b >> 32;
  uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
  return {a.hi * b + p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32),
          (p00 & 0xFFFFFFFF) | (middle << 32)};
}

bool atMost(U128 a, U128 b) { return a.hi != b.hi ? a.hi < b.hi : a.lo <= b.lo; }

// The largest r with r^degree <= n.
uint64_t integerRoot(U128 n, int degree) {
  uint64_t lo = 0, hi = uint64_t{1} << 40;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo + 1) / 2;
    U128 power{0, 1};
    for (int i = 0; i < degree; ++i) power = times(power, mid);
    if (atMost(power, n))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

struct Standard {
  uint32_t iv[8];
  uint32_t k[64];
  Standard() {
    int found = 0;
    for (uint32_t n = 2; found < 64; ++n) {
      bool prime = true;
      for (uint32_t d = 2; d * d <= n; ++d) prime = prime && n % d != 0;
      if (!prime) continue;
      if (found < 8) iv[found] = static_cast<uint32_t>(integerRoot(U128{n, 0}, 2));
      k[found++] = static_cast<uint32_t>(integerRoot(U128{uint64_t{n} << 32, 0}, 3));
    }
  }
};

TEST(Sha256Variant, StandardConstantsGivePublishedSha256) {
  Standard std256;
  EXPECT_EQ(std256.iv[0], 0x6a09e667u);
  EXPECT_EQ(std256.k[63], 0xc67178f2u);
  std::string message;
  for (size_t size = 0; size <= kSha256VariantMaxMessage; ++size) {
    uint8_t got[32], want[32];
    ASSERT_TRUE(sha256Variant(std256.iv, std256.k, reinterpret_cast<const uint8_t*>(message.data()),
                              size, got));
    platform::SHA256 h;
    h.feed(message.data(), size);
    h.finish(want);
    EXPECT_EQ(0, std::memcmp(got, want, 32)) << "length " << size;
    message += static_cast<char>(0xa5 ^ (size * 37));
  }
}

TEST(Sha256Variant, OtherConstantsChangeTheHashAndLongMessagesAreRefused) {
  Standard s;
  uint8_t message[56] = {1, 2, 3};
  uint8_t standard[32], changed[32];
  ASSERT_TRUE(sha256Variant(s.iv, s.k, message, 20, standard));
  s.k[40] ^= 1;
  ASSERT_TRUE(sha256Variant(s.iv, s.k, message, 20, changed));
  EXPECT_NE(0, std::memcmp(standard, changed, 32));
  s.k[40] ^= 1;
  s.iv[7] ^= 0x80000000;
  ASSERT_TRUE(sha256Variant(s.iv, s.k, message, 20, changed));
  EXPECT_NE(0, std::memcmp(standard, changed, 32));
  EXPECT_FALSE(sha256Variant(s.iv, s.k, message, 56, changed));
}

}  // namespace
