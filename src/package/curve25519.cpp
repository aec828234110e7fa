#include "package/curve25519.h"

#include <cstring>

#include "package/field25519.h"

namespace curve25519 {
namespace {

using field::Fe;

constexpr uint32_t kA = 486662;
constexpr uint32_t kA24 = 121665;  // (A - 2) / 4

uint32_t bitAt(const uint8_t n[32], int bit) { return (n[bit >> 3] >> (bit & 7)) & 1u; }

// y^2 = x^3 + A x^2 + x
Fe curveRhs(const Fe& x) {
  Fe t = field::add(x, field::fromInt(kA));
  t = field::add(field::mul(x, t), field::one());
  return field::mul(x, t);
}

// Sums of points with both coordinates are done on the twisted Edwards curve
// -x^2 + y^2 = 1 + d x^2 y^2, d = -121665/121666, which the map
// (u, v) -> (c u / v, (u - 1) / (u + 1)) with c^2 = -486664 makes a copy of
// the Montgomery curve's group. Its addition law (extended coordinates,
// x = X/Z, y = Y/Z, x y = T/Z) is complete: doublings, the neutral point and
// points of small order need no special case.
struct Ext {
  Fe X, Y, Z, T;
};

struct Constants {
  Fe d2;  // 2d
  Fe c;   // a square root of -486664
  Ext base;
};

Ext neutral() { return Ext{field::zero(), field::one(), field::one(), field::zero()}; }

Ext addPoints(const Ext& p, const Ext& q, const Fe& d2) {
  Fe a = field::mul(field::sub(p.Y, p.X), field::sub(q.Y, q.X));
  Fe b = field::mul(field::add(p.Y, p.X), field::add(q.Y, q.X));
  Fe c = field::mul(field::mul(p.T, d2), q.T);
  Fe zz = field::mul(p.Z, q.Z);
  Fe d = field::add(zz, zz);
  Fe e = field::sub(b, a);
  Fe f = field::sub(d, c);
  Fe g = field::add(d, c);
  Fe h = field::add(b, a);
  return Ext{field::mul(e, f), field::mul(g, h), field::mul(f, g), field::mul(e, h)};
}

void cswapPoints(Ext& p, Ext& q, uint32_t bit) {
  field::cswap(p.X, q.X, bit);
  field::cswap(p.Y, q.Y, bit);
  field::cswap(p.Z, q.Z, bit);
  field::cswap(p.T, q.T, bit);
}

// The Montgomery point (u, v) on the Edwards curve. There is no point with
// u = -1; the one point with v = 0, (0, 0), goes to (0, -1).
Ext fromMontgomery(const Fe& u, const Fe& v, const Fe& c) {
  if (field::isZero(v)) return Ext{field::zero(), field::neg(field::one()), field::one(), field::zero()};
  Fe x = field::mul(field::mul(c, u), field::invert(v));
  Fe y = field::mul(field::sub(u, field::one()), field::invert(field::add(u, field::one())));
  return Ext{x, y, field::one(), field::mul(x, y)};
}

// u = (1 + y) / (1 - y) = (Z + Y) / (Z - Y); the neutral point gives 0.
Fe montgomeryU(const Ext& p) {
  return field::mul(field::add(p.Z, p.Y), field::invert(field::sub(p.Z, p.Y)));
}

const Constants& constants() {
  static const Constants k = [] {
    Constants r;
    Fe d = field::mul(field::neg(field::fromInt(121665)), field::invert(field::fromInt(121666)));
    r.d2 = field::add(d, d);
    bool ok = field::sqrt(r.c, field::neg(field::fromInt(kA + 2)), false);
    (void)ok;  // -486664 is a square modulo p
    Fe u = field::fromInt(9);
    Fe v;
    ok = field::sqrt(v, curveRhs(u), true);
    r.base = fromMontgomery(u, v, r.c);
    return r;
  }();
  return k;
}

}  // namespace

void scalarMultX(uint8_t out[32], const uint8_t n[32], const uint8_t qx[32]) {
  const Fe x1 = field::fromBytes(qx);
  const Fe a24 = field::fromInt(kA24);
  Fe x2 = field::one(), z2 = field::zero();
  Fe x3 = x1, z3 = field::one();
  uint32_t swap = 0;
  for (int t = 255; t >= 0; --t) {
    uint32_t bit = bitAt(n, t);
    swap ^= bit;
    field::cswap(x2, x3, swap);
    field::cswap(z2, z3, swap);
    swap = bit;
    Fe a = field::add(x2, z2);
    Fe aa = field::square(a);
    Fe b = field::sub(x2, z2);
    Fe bb = field::square(b);
    Fe e = field::sub(aa, bb);
    Fe c = field::add(x3, z3);
    Fe d = field::sub(x3, z3);
    Fe da = field::mul(d, a);
    Fe cb = field::mul(c, b);
    x3 = field::square(field::add(da, cb));
    z3 = field::mul(x1, field::square(field::sub(da, cb)));
    x2 = field::mul(aa, bb);
    z2 = field::mul(e, field::add(aa, field::mul(a24, e)));
  }
  field::cswap(x2, x3, swap);
  field::cswap(z2, z3, swap);
  field::toBytes(out, field::mul(x2, field::invert(z2)));
}

void x25519(uint8_t out[32], const uint8_t scalar[32], const uint8_t u[32]) {
  uint8_t k[32], x[32];
  std::memcpy(k, scalar, 32);
  k[0] &= 0xf8;
  k[31] = static_cast<uint8_t>((k[31] & 0x7f) | 0x40);
  std::memcpy(x, u, 32);
  x[31] &= 0x7f;
  scalarMultX(out, k, x);
}

bool isCurveX(const uint8_t x[32]) {
  Fe y;
  return field::sqrt(y, curveRhs(field::fromBytes(x)), true);
}

bool doubleScalarMultX(uint8_t out[32], const uint8_t k[32], const uint8_t s[32],
                       const uint8_t px[32]) {
  const Constants& c = constants();
  Fe u = field::fromBytes(px);
  Fe v;
  if (!field::sqrt(v, curveRhs(u), true)) return false;
  Ext p = fromMontgomery(u, v, c.c);
  Ext both = addPoints(c.base, p, c.d2);
  // Both scalars and points are public: one double-and-add pass over the bits
  // of k and s together.
  Ext q = neutral();
  for (int t = 255; t >= 0; --t) {
    q = addPoints(q, q, c.d2);
    uint32_t kb = bitAt(k, t), sb = bitAt(s, t);
    if (kb && sb)
      q = addPoints(q, both, c.d2);
    else if (kb)
      q = addPoints(q, c.base, c.d2);
    else if (sb)
      q = addPoints(q, p, c.d2);
  }
  field::toBytes(out, montgomeryU(q));
  return true;
}

void baseMult(uint8_t x[32], bool* yOdd, const uint8_t a[32]) {
  const Constants& c = constants();
  // Ladder with the same operations for every bit: a is a secret key.
  Ext r0 = neutral(), r1 = c.base;
  for (int t = 255; t >= 0; --t) {
    uint32_t bit = bitAt(a, t);
    cswapPoints(r0, r1, bit);
    r1 = addPoints(r0, r1, c.d2);
    r0 = addPoints(r0, r0, c.d2);
    cswapPoints(r0, r1, bit);
  }
  Fe u = montgomeryU(r0);
  field::toBytes(x, u);
  // v = c u / x = c u Z / X
  Fe v = field::mul(field::mul(c.c, u), field::mul(r0.Z, field::invert(r0.X)));
  *yOdd = field::isOdd(v);
}

}  // namespace curve25519
