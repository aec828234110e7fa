/*
 * Checks the curve25519 routines against fixed vectors, against OpenSSL's X25519, and against each
 * other. x25519 and scalarMultX give the x of a scalar multiple, and baseMult also reports whether
 * a·B has odd y. doubleScalarMultX combines multiples of B and of a point given by x alone, and
 * isCurveX refuses x values of the twist. Expected combined results come from the ladder applied
 * to scalars reduced modulo L with OpenSSL big numbers.
 */
#include "package/curve25519.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

namespace {

// Reads two hex digits at a time; a trailing odd digit is dropped.
std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// RAND_bytes returns 1 on success. A failure is flagged through EXPECT, but the zero bytes are
// still returned.
std::string randomBytes() {
  std::string b(32, '\0');
  EXPECT_EQ(RAND_bytes(reinterpret_cast<uint8_t*>(b.data()), 32), 1);
  return b;
}

std::string x25519(const std::string& scalar, const std::string& u) {
  uint8_t out[32];
  curve25519::x25519(out, u8(scalar), u8(u));
  return std::string(reinterpret_cast<char*>(out), 32);
}

std::string mulX(const std::string& n, const std::string& x) {
  uint8_t out[32];
  curve25519::scalarMultX(out, u8(n), u8(x));
  return std::string(reinterpret_cast<char*>(out), 32);
}

// Byte 0 is 9 and the rest are zero: the little-endian u = 9 of the base point B.
const std::string kBase = std::string(1, '\x09') + std::string(31, '\0');

// X25519 through OpenSSL: the public key of a private scalar.
std::string opensslX25519Public(const std::string& scalar) {
  // The key is built from the 32 raw scalar bytes; its derived public key is X25519 of the scalar
  // with B, which x25519(scalar, kBase) must equal.
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u8(scalar), 32);
  std::string out(32, '\0');
  size_t size = 32;
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, reinterpret_cast<uint8_t*>(out.data()), &size), 1);
  EVP_PKEY_free(key);
  return out;
}

TEST(Curve25519, X25519PublishedVectors) {
  const struct {
    const char *scalar, *u, *out;
  } cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // Diffie-Hellman: both public keys, then the shared secret.
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  for (const auto& c : cases) EXPECT_EQ(x25519(unhex(c.scalar), unhex(c.u)), unhex(c.out)) << c.scalar;

  // Iterated: k, u := X25519(k, u), k.
  std::string k = kBase, u = kBase;
  // Each output becomes the next scalar, so by round 1000 the ladder has run on scalars of
  // arbitrary bit patterns, not only chosen ones.
  for (int i = 1; i <= 1000; ++i) {
    std::string next = x25519(k, u);
    u = k;
    k = next;
    if (i == 1) {
      EXPECT_EQ(k, unhex("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"));
    }
  }
  EXPECT_EQ(k, unhex("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51"));
}

TEST(Curve25519, X25519AgreesWithOpenssl) {
  for (int i = 0; i < 20; ++i) {
    std::string scalar = randomBytes();
    // Twenty random scalars, each compared with OpenSSL's public key for the same bytes.
    EXPECT_EQ(x25519(scalar, kBase), opensslX25519Public(scalar));
  }
}

TEST(Curve25519, SmallScalars) {
  std::string zero(32, '\0'), one = zero, two = zero;
  one[0] = 1;
  two[0] = 2;
  EXPECT_EQ(mulX(zero, kBase), zero);  // the point at infinity
  EXPECT_EQ(mulX(one, kBase), kBase);
  // B + B through the sum of two points (P = B) is the ladder's 2B.
  uint8_t sum[32];
  ASSERT_TRUE(curve25519::doubleScalarMultX(sum, u8(one), u8(one), u8(kBase)));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sum), 32), mulX(two, kBase));
  // B - B: infinity, x = 0.
  std::string minusOne = unhex("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  ASSERT_TRUE(curve25519::doubleScalarMultX(sum, u8(one), u8(minusOne), u8(kBase)));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sum), 32), zero);
}

// Scalars modulo the order L of B.
struct Scalars {
  // Owns the BN_CTX and L for the object's lifetime; combine allocates and frees its own
  // temporaries on each call.
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* l = nullptr;
  Scalars() { BN_hex2bn(&l, "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed"); }
  ~Scalars() {
    BN_free(l);
    BN_CTX_free(ctx);
  }
  // (k + s * a) mod L, or (k - s * a) when negate
  std::string combine(const std::string& k, const std::string& s, const std::string& a, bool negate) {
    // Inputs are read little-endian and not reduced first. BN_mod_mul reduces the product, and the
    // add or subtract leaves a result in [0, L), which fits the 32 padded bytes.
    BIGNUM* bk = BN_lebin2bn(u8(k), 32, nullptr);
    BIGNUM* bs = BN_lebin2bn(u8(s), 32, nullptr);
    BIGNUM* ba = BN_lebin2bn(u8(a), 32, nullptr);
    BIGNUM* r = BN_new();
    BN_mod_mul(r, bs, ba, l, ctx);
    if (negate)
      BN_mod_sub(r, bk, r, l, ctx);
    else
      BN_mod_add(r, bk, r, l, ctx);
    std::string out(32, '\0');
    BN_bn2lebinpad(r, reinterpret_cast<uint8_t*>(out.data()), 32);
    for (BIGNUM* b : {bk, bs, ba, r}) BN_free(b);
    return out;
  }
};

TEST(Curve25519, BaseMultMatchesTheLadder) {
  for (int i = 0; i < 10; ++i) {
    std::string a = randomBytes();
    uint8_t x[32];
    bool odd = false;
    // Only x is compared here, so the odd flag is ignored.
    curve25519::baseMult(x, &odd, u8(a));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(x), 32), mulX(a, kBase));
  }
}

TEST(Curve25519, DoubleScalarMultIsConsistent) {
  // P = a·B has odd y exactly when baseMult says so; otherwise the verifier's
  // P is -a·B. Either way k·B + s·P = (k ± s·a)·B.
  Scalars scalars;
  int oddSeen = 0;
  for (int i = 0; i < 16; ++i) {
    std::string a = randomBytes(), k = randomBytes(), s = randomBytes();
    uint8_t px[32];
    bool odd = false;
    curve25519::baseMult(px, &odd, u8(a));
    oddSeen += odd;
    uint8_t out[32];
    // negate is !odd: an odd-y a·B checks against (k + s·a)·B, an even-y one against (k - s·a)·B.
    ASSERT_TRUE(curve25519::doubleScalarMultX(out, u8(k), u8(s), px));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 32),
              mulX(scalars.combine(k, s, a, !odd), kBase));
  }
  // Both parities should turn up in 16 random scalars; 0 or 16 would mean the flag never varies.
  EXPECT_GT(oddSeen, 0);
  EXPECT_LT(oddSeen, 16);
}

TEST(Curve25519, PointsOffTheCurveAreRefused) {
  // x = 2: 8 + 4A + 2 is not a square, so 2 is an x of the twist.
  std::string two(32, '\0');
  two[0] = 2;
  // isCurveX must accept B's x and refuse 2, and doubleScalarMultX must reject the twist point by
  // returning false.
  EXPECT_FALSE(curve25519::isCurveX(u8(two)));
  EXPECT_TRUE(curve25519::isCurveX(u8(kBase)));
  uint8_t out[32];
  EXPECT_FALSE(curve25519::doubleScalarMultX(out, u8(kBase), u8(kBase), u8(two)));
}

}  // namespace
