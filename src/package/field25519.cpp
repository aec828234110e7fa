#include "package/field25519.h"

#include <cstring>

namespace field {
namespace {

constexpr int kBits[10] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};

// One pass of carries from the low limb up; the carry out of the top limb
// (weight 2^255) comes back into the low limb as 19 times itself. Shifts are
// arithmetic, so negative limbs borrow from the next one.
void carryPass(int64_t v[10]) {
  for (int i = 0; i < 9; ++i) {
    int64_t c = v[i] >> kBits[i];
    v[i] -= c * (int64_t{1} << kBits[i]);
    v[i + 1] += c;
  }
  int64_t c = v[9] >> 25;
  v[9] -= c * (int64_t{1} << 25);
  v[0] += 19 * c;
}

// Brings limbs of up to about 2^62 back to at most 2^26 + 19 in magnitude,
// the bound under which mul's sums of products stay within 63 bits.
Fe carried(Fe a) {
  carryPass(a.v);
  carryPass(a.v);
  return a;
}

// The canonical limbs: each in [0, 2^bits) and the value below p.
void canonical(const Fe& a, int64_t v[10]) {
  std::memcpy(v, a.v, sizeof a.v);
  // Limbs within the carried bound settle in three passes: the first leaves
  // at most a carry of one in and out of the low limb, the second a carry
  // that rippled through every limb and leaves the low limb below 38.
  carryPass(v);
  carryPass(v);
  carryPass(v);
  // Now 0 <= value < 2^255; subtract p once when value + 19 reaches 2^255.
  int64_t q = (v[0] + 19) >> 26;
  for (int i = 1; i < 10; ++i) q = (v[i] + q) >> kBits[i];
  v[0] += 19 * q;
  for (int i = 0; i < 9; ++i) {
    int64_t c = v[i] >> kBits[i];
    v[i] -= c * (int64_t{1} << kBits[i]);
    v[i + 1] += c;
  }
  v[9] &= (int64_t{1} << 25) - 1;
}

uint32_t bitAt(const uint8_t bytes[32], int bit) { return (bytes[bit >> 3] >> (bit & 7)) & 1u; }

}  // namespace

Fe zero() { return Fe{}; }

Fe one() { return fromInt(1); }

Fe fromInt(uint32_t n) {
  Fe r{};
  r.v[0] = n;
  return carried(r);
}

Fe fromBytes(const uint8_t bytes[32]) {
  Fe r{};
  int offset = 0;
  for (int i = 0; i < 10; ++i) {
    // The top limb also takes bit 255, which the carry folds back as 19.
    int count = i == 9 ? 26 : kBits[i];
    int64_t limb = 0;
    for (int k = 0; k < count; ++k) limb |= int64_t{bitAt(bytes, offset + k)} << k;
    r.v[i] = limb;
    offset += kBits[i];
  }
  return carried(r);
}

void toBytes(uint8_t out[32], const Fe& a) {
  int64_t v[10];
  canonical(a, v);
  uint64_t acc = 0;
  int accBits = 0;
  int o = 0;
  for (int i = 0; i < 10; ++i) {
    acc |= static_cast<uint64_t>(v[i]) << accBits;
    accBits += kBits[i];
    while (accBits >= 8) {
      out[o++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      accBits -= 8;
    }
  }
  out[o] = static_cast<uint8_t>(acc);  // the last 7 bits; bit 255 is 0
}

Fe add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 10; ++i) r.v[i] = a.v[i] + b.v[i];
  return carried(r);
}

Fe sub(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 10; ++i) r.v[i] = a.v[i] - b.v[i];
  return carried(r);
}

Fe neg(const Fe& a) { return sub(zero(), a); }

Fe mul(const Fe& a, const Fe& b) {
  // Limb i has weight 2^ceil(25.5 i). The product of two odd limbs lands one
  // bit above the weight of limb i + j, hence the factor 2; products at or
  // above 2^255 wrap to the bottom times 19.
  int64_t h[10] = {};
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      int64_t p = a.v[i] * b.v[j];
      if ((i & 1) && (j & 1)) p *= 2;
      if (i + j >= 10)
        h[i + j - 10] += 19 * p;
      else
        h[i + j] += p;
    }
  }
  Fe r;
  std::memcpy(r.v, h, sizeof h);
  return carried(r);
}

Fe square(const Fe& a) { return mul(a, a); }

Fe pow(const Fe& a, const uint8_t exponent[32]) {
  Fe r = one();
  for (int bit = 255; bit >= 0; --bit) {
    r = square(r);
    if (bitAt(exponent, bit)) r = mul(r, a);
  }
  return r;
}

Fe invert(const Fe& a) {
  // p - 2 = 2^255 - 21
  uint8_t e[32];
  std::memset(e, 0xff, sizeof e);
  e[0] = 0xeb;
  e[31] = 0x7f;
  return pow(a, e);
}

bool sqrt(Fe& out, const Fe& a, bool wantOdd) {
  // p = 5 (mod 8): r = a^((p + 3) / 8) squares to a or to -a; in the second
  // case r * sqrt(-1) is the root, with sqrt(-1) = 2^((p - 1) / 4).
  uint8_t e[32];
  std::memset(e, 0xff, sizeof e);
  e[0] = 0xfe;  // (p + 3) / 8 = 2^252 - 2
  e[31] = 0x0f;
  Fe r = pow(a, e);
  Fe r2 = square(r);
  if (!equal(r2, a)) {
    if (!equal(r2, neg(a))) return false;
    uint8_t m[32];
    std::memset(m, 0xff, sizeof m);
    m[0] = 0xfb;  // (p - 1) / 4 = 2^253 - 5
    m[31] = 0x1f;
    r = mul(r, pow(fromInt(2), m));
  }
  if (isOdd(r) != wantOdd) r = neg(r);
  out = r;
  return true;
}

bool isZero(const Fe& a) {
  uint8_t b[32];
  toBytes(b, a);
  uint8_t any = 0;
  for (uint8_t x : b) any |= x;
  return any == 0;
}

bool isOdd(const Fe& a) {
  uint8_t b[32];
  toBytes(b, a);
  return (b[0] & 1) != 0;
}

bool equal(const Fe& a, const Fe& b) { return isZero(sub(a, b)); }

void cswap(Fe& a, Fe& b, uint32_t bit) {
  int64_t mask = -static_cast<int64_t>(bit & 1);
  for (int i = 0; i < 10; ++i) {
    int64_t x = mask & (a.v[i] ^ b.v[i]);
    a.v[i] ^= x;
    b.v[i] ^= x;
  }
}

}  // namespace field
