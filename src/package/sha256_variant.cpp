/*
 * Computes SHA-256 with caller-given initial hash words and round constants, over a message that
 * must fit one 64-byte block. The message is padded into that single block, expanded into the
 * 64-word schedule, run through the 64 rounds, added to the initial words and written out
 * big-endian.
 */
#include "package/sha256_variant.h"

#include <cstring>

namespace {

// Every call passes n between 2 and 25, so the 32 - n shift stays defined.
uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint32_t loadBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void storeBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

bool sha256Variant(const uint32_t iv[8], const uint32_t k[64], const uint8_t* message, size_t size,
                   uint8_t out[32]) {
  // 55 bytes leave room for the 0x80 marker and the 8-byte bit length within 64 bytes.
  if (size > kSha256VariantMaxMessage) return false;
  // The one padded block: message, 0x80, zeros, bit length (big-endian u64).
  uint8_t block[64] = {};
  if (size != 0) std::memcpy(block, message, size);
  // Example: a 20-byte message puts 0x80 at byte 20 and a bit length of 160 in bytes 56 to 63,
  // that is 0xA0 in byte 63.
  block[size] = 0x80;
  uint64_t bits = static_cast<uint64_t>(size) * 8;
  for (int i = 0; i < 8; ++i) block[63 - i] = static_cast<uint8_t>(bits >> (8 * i));

  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = loadBe32(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }

  uint32_t a = iv[0], b = iv[1], c = iv[2], d = iv[3], e = iv[4], f = iv[5], g = iv[6], h = iv[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    uint32_t choice = (e & f) ^ (~e & g);
    uint32_t t1 = h + s1 + choice + k[i] + w[i];
    uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = s0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The rounds' result is added to the initial words, as SHA-256 does after each block.
  const uint32_t state[8] = {iv[0] + a, iv[1] + b, iv[2] + c, iv[3] + d,
                             iv[4] + e, iv[5] + f, iv[6] + g, iv[7] + h};
  for (int i = 0; i < 8; ++i) storeBe32(out + 4 * i, state[i]);
  return true;
}
