// Point arithmetic on Curve25519, the Montgomery curve
// y^2 = x^3 + 486662 x^2 + x over the integers modulo 2^255 - 19, for the
// legacy package signature. B is the base point with x = 9 and odd y. All
// x-coordinates are 32 bytes little-endian, written reduced (0 to p - 1);
// the point at infinity has x = 0. Scalars are 256-bit little-endian
// integers whose every bit counts.
#pragma once

#include <cstdint>

namespace curve25519 {

// x(n·Q) from x(Q) with the x-only Montgomery ladder (256 steps, the same
// field operations whatever n holds).
void scalarMultX(uint8_t out[32], const uint8_t n[32], const uint8_t qx[32]);

// X25519 as published: clamps the scalar and ignores bit 255 of u.
void x25519(uint8_t out[32], const uint8_t scalar[32], const uint8_t u[32]);

// True when x (reduced modulo p) is the x-coordinate of a point of the curve
// (rather than of its twist).
bool isCurveX(const uint8_t x[32]);

// x(k·B + s·P), where P is the point with x-coordinate px and odd y. False
// when px is no curve point's x-coordinate.
bool doubleScalarMultX(uint8_t out[32], const uint8_t k[32], const uint8_t s[32],
                       const uint8_t px[32]);

// a·B, with the parity of its y (the low bit of y's reduced value); for the
// package tool, which must know which of a and -a its public key stands for.
void baseMult(uint8_t x[32], bool* yOdd, const uint8_t a[32]);

}  // namespace curve25519
