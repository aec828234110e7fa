/*
 * Tests the arithmetic of field::Fe modulo 2^255 - 19 against OpenSSL big numbers. It covers
 * reduction of non-canonical 32-byte encodings, add, sub, mul, square and long chains of them,
 * inversion, square roots with a chosen parity, and conditional swap. Values go in and out as
 * 32-byte little-endian strings through fe and bytesOf, so every comparison is on the canonical
 * encoding.
 */
#include "package/field25519.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

namespace {

using field::Fe;

// p = 2^255 - 19, little-endian
std::string primeBytes() {
  // 0xed is 0x100 - 19, the low byte of p, and 0x7f keeps bit 255 clear.
  std::string p(32, '\xff');
  p[0] = '\xed';
  p[31] = '\x7f';
  return p;
}

Fe fe(const std::string& bytes) {
  return field::fromBytes(reinterpret_cast<const uint8_t*>(bytes.data()));
}

std::string bytesOf(const Fe& a) {
  uint8_t b[32];
  field::toBytes(b, a);
  return std::string(reinterpret_cast<char*>(b), 32);
}

// Writes n's four bytes little-endian at the low end; 37 becomes 0x25 followed by 31 zero bytes.
std::string small(uint32_t n) {
  std::string b(32, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(n >> (8 * i));
  return b;
}

std::string randomBytes() {
  std::string b(32, '\0');
  EXPECT_EQ(RAND_bytes(reinterpret_cast<uint8_t*>(b.data()), 32), 1);
  return b;
}

// Reference arithmetic with OpenSSL's big numbers.
struct Ref {
  BN_CTX* ctx = BN_CTX_new();
  // Owns p and ctx. num reduces its input mod p, so encodings such as all 0xff compare against
  // their canonical value, and bytes frees the number it encodes.
  BIGNUM* p = BN_lebin2bn(reinterpret_cast<const uint8_t*>(primeBytes().data()), 32, nullptr);
  ~Ref() {
    BN_free(p);
    BN_CTX_free(ctx);
  }
  BIGNUM* num(const std::string& le) {
    BIGNUM* b = BN_lebin2bn(reinterpret_cast<const uint8_t*>(le.data()), 32, nullptr);
    BN_nnmod(b, b, p, ctx);
    return b;
  }
  std::string bytes(BIGNUM* b) {
    std::string out(32, '\0');
    BN_bn2lebinpad(b, reinterpret_cast<uint8_t*>(out.data()), 32);
    BN_free(b);
    return out;
  }
  std::string op(const std::string& x, const std::string& y, char what) {
    BIGNUM *a = num(x), *b = num(y), *r = BN_new();
    // Any other operator character leaves r at BN_new's zero.
    if (what == '*') BN_mod_mul(r, a, b, p, ctx);
    if (what == '+') BN_mod_add(r, a, b, p, ctx);
    if (what == '-') BN_mod_sub(r, a, b, p, ctx);
    BN_free(a);
    BN_free(b);
    return bytes(r);
  }
};

TEST(Field25519, ReducesEveryEncodingToTheCanonicalValue) {
  std::string p = primeBytes();
  std::string pPlus1 = p;
  // Raising p's low byte from 0xed to 0xee gives p + 1, which must reduce to 1.
  pPlus1[0] = '\xee';
  std::string top(32, '\xff');  // 2^256 - 1 = 2 * 2^255 - 1 = 37 (mod p)
  std::string below255 = top;   // 2^255 - 1 = 18 (mod p)
  below255[31] = '\x7f';
  std::string pMinus1 = p;
  pMinus1[0] = '\xec';
  const struct {
    std::string in, out;
  } cases[] = {{small(0), small(0)},  {p, small(0)},         {pPlus1, small(1)},
               {top, small(37)},      {below255, small(18)}, {pMinus1, pMinus1}};
  // top reducing to 37 rather than 18 shows fromBytes keeps bit 255 instead of masking it.
  for (const auto& c : cases) EXPECT_EQ(bytesOf(fe(c.in)), c.out);
  // -1 comes out as p - 1.
  EXPECT_EQ(bytesOf(field::neg(field::one())), pMinus1);
}

TEST(Field25519, AgreesWithBigNumberArithmetic) {
  Ref ref;
  std::string p = primeBytes();
  // The first five x values are edge values (0, 1, 19, p and all 0xff) that exercise reduction
  // before the random ones.
  std::string edge[] = {small(0), small(1), small(19), p, std::string(32, '\xff')};
  for (int i = 0; i < 200; ++i) {
    std::string x = i < 5 ? edge[i] : randomBytes();
    std::string y = randomBytes();
    EXPECT_EQ(bytesOf(field::mul(fe(x), fe(y))), ref.op(x, y, '*'));
    EXPECT_EQ(bytesOf(field::add(fe(x), fe(y))), ref.op(x, y, '+'));
    EXPECT_EQ(bytesOf(field::sub(fe(x), fe(y))), ref.op(x, y, '-'));
    EXPECT_EQ(bytesOf(field::square(fe(x))), ref.op(x, x, '*'));
  }
  // Long chains keep the limbs in range.
  Fe acc = fe(randomBytes());
  std::string accRef = bytesOf(acc);
  for (int i = 0; i < 100; ++i) {
    std::string y = randomBytes();
    // Results feed the next mul and sub with no conversion in between, and are compared only at
    // the end.
    acc = field::sub(field::mul(acc, fe(y)), fe(y));
    accRef = ref.op(ref.op(accRef, y, '*'), y, '-');
  }
  EXPECT_EQ(bytesOf(acc), accRef);
}

TEST(Field25519, Inverse) {
  // invert(0) yields 0, not an error.
  EXPECT_EQ(bytesOf(field::invert(field::zero())), small(0));
  EXPECT_EQ(bytesOf(field::invert(field::one())), small(1));
  // 1/2 = (p + 1) / 2 = 2^254 - 9
  std::string half(32, '\xff');
  // 0xf7 is 0x100 - 9, and 0x3f in the top byte leaves bit 253 as the highest set, giving 2^254 -
  // 9.
  half[0] = '\xf7';
  half[31] = '\x3f';
  EXPECT_EQ(bytesOf(field::invert(field::fromInt(2))), half);
  for (int i = 0; i < 20; ++i) {
    Fe a = fe(randomBytes());
    EXPECT_EQ(bytesOf(field::mul(a, field::invert(a))), small(1));
  }
}

TEST(Field25519, SquareRoots) {
  // sqrt writes a root into r; its last argument asks for the root whose canonical encoding is
  // odd.
  Fe r;
  // sqrt(4): 2 is the even root, p - 2 the odd one.
  ASSERT_TRUE(field::sqrt(r, field::fromInt(4), false));
  EXPECT_EQ(bytesOf(r), small(2));
  ASSERT_TRUE(field::sqrt(r, field::fromInt(4), true));
  std::string pMinus2 = primeBytes();
  pMinus2[0] = '\xeb';
  EXPECT_EQ(bytesOf(r), pMinus2);
  // -1 is a square (p = 1 mod 4); 2 is not (p = 5 mod 8).
  ASSERT_TRUE(field::sqrt(r, field::neg(field::one()), false));
  EXPECT_EQ(bytesOf(field::square(r)), bytesOf(field::neg(field::one())));
  EXPECT_FALSE(field::sqrt(r, field::fromInt(2), false));
  // Zero's only root is 0, so asking for an odd root still succeeds, with 0.
  ASSERT_TRUE(field::sqrt(r, field::zero(), true));
  EXPECT_TRUE(field::isZero(r));
  // Squares of random values: a root comes back with the asked parity, and
  // their negatives (-1 being a square) too; 2 times a square never does.
  for (int i = 0; i < 20; ++i) {
    Fe x = fe(randomBytes());
    Fe sq = field::square(x);
    for (bool odd : {false, true}) {
      ASSERT_TRUE(field::sqrt(r, sq, odd));
      EXPECT_EQ(field::isOdd(r), odd);
      EXPECT_TRUE(field::equal(field::square(r), sq));
    }
    // -x² is a square because -1 is, so an odd root exists; 2·x² is not, because 2 is not a
    // square.
    EXPECT_TRUE(field::sqrt(r, field::neg(sq), true));
    EXPECT_FALSE(field::sqrt(r, field::mul(field::fromInt(2), sq), true));
  }
}

TEST(Field25519, ConditionalSwap) {
  Fe a = field::fromInt(5), b = field::fromInt(7);
  // Only selector values 0 and 1 are tried; 0 leaves both values as they were.
  field::cswap(a, b, 0);
  EXPECT_EQ(bytesOf(a), small(5));
  field::cswap(a, b, 1);
  EXPECT_EQ(bytesOf(a), small(7));
  EXPECT_EQ(bytesOf(b), small(5));
}

}  // namespace
