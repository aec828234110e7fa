// Arithmetic in the field of integers modulo p = 2^255 - 19, the field of
// Curve25519. An element is held in ten signed limbs of alternately 26 and 25
// bits (bit offsets 0, 26, 51, 77, 102, 128, 153, 179, 204, 230). Every
// operation returns its result with the limbs carried back into range, so
// results may be fed to any other operation; the integer a value stands for
// is only made canonical (0 to p - 1) by toBytes and the tests built on it.
//
// Nothing here branches on the value of an element, except sqrt's final
// choice of root and the predicates that report on a value.
#pragma once

#include <cstdint>

namespace field {

struct Fe {
  int64_t v[10];
};

Fe zero();
Fe one();
Fe fromInt(uint32_t n);
// The 256-bit little-endian integer in bytes, reduced modulo p (all 256 bits
// count; callers that follow X25519 clear bit 255 first).
Fe fromBytes(const uint8_t bytes[32]);
// The canonical value, 0 to p - 1, little-endian.
void toBytes(uint8_t out[32], const Fe& a);

Fe add(const Fe& a, const Fe& b);
Fe sub(const Fe& a, const Fe& b);
Fe neg(const Fe& a);
Fe mul(const Fe& a, const Fe& b);
Fe square(const Fe& a);
// a raised to a 256-bit little-endian exponent (a fixed sequence of squarings
// and multiplications for a given exponent length).
Fe pow(const Fe& a, const uint8_t exponent[32]);
// a^(p - 2): the inverse of a, and 0 for 0.
Fe invert(const Fe& a);
// A square root of a, with the low bit of its canonical value equal to
// wantOdd (for a root of 0, out is 0 whatever wantOdd asks). False when a is
// not a square.
bool sqrt(Fe& out, const Fe& a, bool wantOdd);

bool isZero(const Fe& a);
bool isOdd(const Fe& a);  // low bit of the canonical value
bool equal(const Fe& a, const Fe& b);

// Swaps a and b when bit is 1, without branching on it.
void cswap(Fe& a, Fe& b, uint32_t bit);

}  // namespace field
