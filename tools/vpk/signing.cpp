#include "vpk/signing.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "package/curve25519.h"
#include "package/sha256_variant.h"
#include "package/signature.h"
#include "platform/crypto.h"
#include "vpk/signed_parts.h"

// How a legacy signature is made.
//
// The verifier takes the check value c (16 bytes) and the response s, forms
// k = clamp(H(d) with c XORed into bytes 8..24), where H is the SHA-256
// variant and d the first 20 digest bytes, and accepts when H(x(k·B + s·P))
// begins with c. c appears on both sides, so the signer fixes the point
// first and makes s land on it:
//
//   1. r: a nonce in [1, L), L the order of B; here SHA-512 of a label, the
//      secret and d, reduced mod L (deterministic, different for every d).
//   2. R = r·B; c = the first 16 bytes of H(x(R)).
//   3. k from c and d exactly as the verifier computes it.
//   4. With P = a'·B (a' = a, or -a when a·B has even y, so that P has odd y):
//      s = (r - k)·a'^-1 mod L. Then k·B + s·P = k·B + (r - k)·B = r·B = R,
//      the verifier hashes x(R) and finds c.
//
// All of B, P and R lie in the subgroup of order L, so k and s count modulo
// L only; s < L < 2^253 fits the 32-byte field. Knowing s, k and c reveals
// nothing of a' without r, which stays secret (as with Schnorr signatures, a
// repeated r for two different k would give a' away; the nonce depends on d).

namespace vpk {
namespace {

// L = 2^252 + 27742317777372353535851937790883648493
constexpr const char* kGroupOrderHex =
    "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed";
constexpr uint8_t kBaseX[32] = {9};
constexpr size_t kCheckValueSize = 16;

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn newBn() { return Bn(BN_new()); }

Bn groupOrder() {
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, kGroupOrderHex);
  return Bn(b);
}

Bn fromLe(const uint8_t* bytes, size_t size) { return Bn(BN_lebin2bn(bytes, static_cast<int>(size), nullptr)); }

bool toLe32(const BIGNUM* b, uint8_t out[32]) { return BN_bn2lebinpad(b, out, 32) == 32; }

// The scalar a' with P = a'·B, reduced mod L; null when a is 0 mod L.
Bn legacyScalar(const SigningKey& key, const BIGNUM* order, BN_CTX* ctx) {
  Bn a = fromLe(key.legacySecret, 32);
  if (!a || !BN_nnmod(a.get(), a.get(), order, ctx) || BN_is_zero(a.get())) return nullptr;
  uint8_t x[32];
  bool yOdd = false;
  curve25519::baseMult(x, &yOdd, key.legacySecret);
  if (!yOdd && !BN_sub(a.get(), order, a.get())) return nullptr;
  return a;
}

bool sha512(const std::vector<uint8_t>& data, uint8_t out[64]) {
  unsigned int size = 0;
  return EVP_Digest(data.data(), data.size(), out, &size, EVP_sha512(), nullptr) == 1 && size == 64;
}

std::string hex(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < size; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

std::string words(const uint32_t* w, size_t count) {
  std::string s;
  char buf[9];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(w[i]));
    if (i != 0) s += ' ';
    s += buf;
  }
  return s;
}

std::string trustLines(const TrustKeys& t) {
  return "eddsa-public   " + hex(t.eddsaPublic, 32) + "\nlegacy-public  " +
         hex(t.legacyPublic, 32) + "\nsha-iv         " + words(t.shaIv, 8) +
         "\nsha-k          " + words(t.shaK, 64) + "\n";
}

void fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

bool writeNewFile(const std::string& path, const std::string& text, mode_t mode, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    fail(error, path + ": " + std::strerror(errno));
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == text.size();
  if (!ok) fail(error, path + ": " + std::strerror(errno));
  if (::close(fd) != 0 && ok) {
    fail(error, path + ": " + std::strerror(errno));
    ok = false;
  }
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// Whether key file text has a line of either secret.
bool holdsSecrets(std::string_view text) {
  std::vector<KeyFileLine> lines;
  if (!keyFileLines(text, lines, nullptr)) return false;
  for (const KeyFileLine& line : lines)
    if (line.name == "eddsa-seed" || line.name == "legacy-secret") return true;
  return false;
}

}  // namespace

bool signLegacy(const SigningKey& key, const uint8_t digest[20], uint8_t out[68]) {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn order = groupOrder();
  if (!ctx || !order) return false;
  Bn a = legacyScalar(key, order.get(), ctx.get());
  if (!a) return false;

  // 1. The nonce.
  static constexpr char kLabel[] = "vpk legacy nonce";
  Bn r = newBn();
  if (!r) return false;
  for (uint8_t attempt = 0; BN_is_zero(r.get()); ++attempt) {
    std::vector<uint8_t> data(kLabel, kLabel + sizeof kLabel - 1);
    data.insert(data.end(), key.legacySecret, key.legacySecret + 32);
    data.insert(data.end(), digest, digest + 20);
    data.push_back(attempt);
    uint8_t wide[64];
    bool ok = sha512(data, wide);
    OPENSSL_cleanse(data.data(), data.size());
    if (!ok) return false;
    Bn w = fromLe(wide, sizeof wide);
    OPENSSL_cleanse(wide, sizeof wide);
    if (!w || !BN_nnmod(r.get(), w.get(), order.get(), ctx.get())) return false;
  }
  uint8_t rBytes[32];
  if (!toLe32(r.get(), rBytes)) return false;

  // 2. R = r·B and the check value.
  uint8_t x[32], h[32];
  curve25519::scalarMultX(x, rBytes, kBaseX);
  OPENSSL_cleanse(rBytes, sizeof rBytes);
  if (!sha256Variant(key.trust.shaIv, key.trust.shaK, x, sizeof x, h)) return false;
  uint8_t check[kCheckValueSize];
  std::memcpy(check, h, sizeof check);

  // 3. k as the verifier derives it.
  uint8_t k[32];
  if (!sha256Variant(key.trust.shaIv, key.trust.shaK, digest, 20, k)) return false;
  for (size_t i = 0; i < kCheckValueSize; ++i) k[8 + i] ^= check[i];
  k[0] &= 0xf8;
  k[31] = static_cast<uint8_t>((k[31] & 0x7f) | 0x40);

  // 4. s = (r - k) / a' mod L.
  Bn kn = fromLe(k, sizeof k);
  Bn s = newBn();
  Bn inverse = newBn();
  if (!kn || !s || !inverse || !BN_nnmod(kn.get(), kn.get(), order.get(), ctx.get()) ||
      !BN_mod_sub(s.get(), r.get(), kn.get(), order.get(), ctx.get()) ||
      !BN_mod_inverse(inverse.get(), a.get(), order.get(), ctx.get()) ||
      !BN_mod_mul(s.get(), s.get(), inverse.get(), order.get(), ctx.get()))
    return false;

  std::memset(out, 0, 20);
  std::memcpy(out + 20, check, sizeof check);
  return toLe32(s.get(), out + 36);
}

Signer makeSigner(const SigningKey& key) {
  return [key](const uint8_t digest[32], bool /*digestIsSha256*/, bool withEddsa) {
    std::vector<uint8_t> data(withEddsa ? kFullSignatureSize : kLegacySignatureSize);
    if (!signLegacy(key, digest, data.data())) return std::vector<uint8_t>{};
    if (withEddsa && !eddsa::sign(key.eddsaSeed, digest, 32, data.data() + kLegacySignatureSize))
      return std::vector<uint8_t>{};
    // The bytes no check reads name the key (see vpk/signed_parts.h).
    const KeyId id = keyIdOf(key.trust);
    std::copy(id.begin(), id.end(), data.begin());
    return data;
  };
}

bool parseSigningText(std::string_view text, SigningKey& out, std::string* error) {
  SigningKey key{};
  if (!parseTrustText(text, key.trust, error)) return false;
  std::vector<KeyFileLine> lines;
  if (!keyFileLines(text, lines, error)) return false;
  const KeyFileLine* seed = nullptr;
  const KeyFileLine* secret = nullptr;
  for (const KeyFileLine& line : lines) {
    const KeyFileLine** slot = line.name == "eddsa-seed"      ? &seed
                               : line.name == "legacy-secret" ? &secret
                                                              : nullptr;
    if (slot == nullptr) continue;
    std::string at = "line " + std::to_string(line.number) + ": " + std::string(line.name) + ": ";
    if (*slot != nullptr) {
      fail(error, at + "given twice");
      return false;
    }
    *slot = &line;
    if (!parseHexBytes(line.value, slot == &seed ? key.eddsaSeed : key.legacySecret, 32)) {
      fail(error, at + "expected 64 hex digits");
      return false;
    }
  }
  if (seed == nullptr || secret == nullptr) {
    fail(error, std::string("missing line \"") + (seed == nullptr ? "eddsa-seed" : "legacy-secret") +
                    "\"");
    return false;
  }
  uint8_t pub[32];
  if (!eddsa::publicKey(key.eddsaSeed, pub) || std::memcmp(pub, key.trust.eddsaPublic, 32) != 0) {
    fail(error, "eddsa-public does not belong to eddsa-seed");
    return false;
  }
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn order = groupOrder();
  if (!ctx || !order || !legacyScalar(key, order.get(), ctx.get())) {
    fail(error, "legacy-secret is zero modulo the group order");
    return false;
  }
  uint8_t x[32];
  bool yOdd = false;
  curve25519::baseMult(x, &yOdd, key.legacySecret);
  if (std::memcmp(x, key.trust.legacyPublic, 32) != 0) {
    fail(error, "legacy-public does not belong to legacy-secret");
    return false;
  }
  out = key;
  OPENSSL_cleanse(&key, sizeof key);
  return true;
}

bool loadSigningKey(const std::string& path, SigningKey& out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail(error, "cannot open " + path + ": " + std::strerror(errno));
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    fail(error, "cannot read " + path + ": " + std::strerror(errno));
    return false;
  }
  std::string why;
  if (!parseSigningText(text.str(), out, &why)) {
    TrustKeys trust;
    if (parseTrustText(text.str(), trust, nullptr) && !holdsSecrets(text.str()))
      why = "a trust file (public keys only), not a signing key: give the .key file of its key set";
    fail(error, path + ": " + why);
    return false;
  }
  return true;
}

bool generateSigningKey(SigningKey& out, std::string* error) {
  SigningKey key{};
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn order = groupOrder();
  Bn a = newBn();
  uint8_t wide[64];
  bool ok = ctx && order && a && RAND_bytes(key.eddsaSeed, 32) == 1 &&
            eddsa::publicKey(key.eddsaSeed, key.trust.eddsaPublic) &&
            RAND_bytes(reinterpret_cast<uint8_t*>(key.trust.shaIv), sizeof key.trust.shaIv) == 1 &&
            RAND_bytes(reinterpret_cast<uint8_t*>(key.trust.shaK), sizeof key.trust.shaK) == 1;
  // a uniform in [1, L): 512 random bits reduced mod L.
  while (ok && BN_is_zero(a.get())) {
    ok = RAND_bytes(wide, sizeof wide) == 1;
    Bn w = ok ? fromLe(wide, sizeof wide) : nullptr;
    ok = ok && w && BN_nnmod(a.get(), w.get(), order.get(), ctx.get());
  }
  OPENSSL_cleanse(wide, sizeof wide);
  ok = ok && toLe32(a.get(), key.legacySecret);
  if (!ok) {
    fail(error, "cannot make random keys");
    return false;
  }
  bool yOdd = false;
  curve25519::baseMult(key.trust.legacyPublic, &yOdd, key.legacySecret);
  out = key;
  OPENSSL_cleanse(&key, sizeof key);
  return true;
}

std::string trustTextOf(const SigningKey& key) {
  return "# Package trust: verification keys and digest constants.\n" + trustLines(key.trust);
}

std::string signingTextOf(const SigningKey& key) {
  return "# Package signing key: keep it secret. The matching .pub file is the trust\n"
         "# an installer is built with.\n"
         "eddsa-seed     " +
         hex(key.eddsaSeed, 32) + "\nlegacy-secret  " + hex(key.legacySecret, 32) + "\n" +
         trustLines(key.trust);
}

bool generateKeyFiles(const std::string& outPrefix, std::string* error, KeyId* id) {
  const std::string keyPath = outPrefix + ".key";
  const std::string pubPath = outPrefix + ".pub";
  for (const std::string& path : {keyPath, pubPath}) {
    if (::access(path.c_str(), F_OK) == 0) {
      fail(error, path + ": exists");
      return false;
    }
  }
  SigningKey key;
  if (!generateSigningKey(key, error)) return false;
  bool ok = writeNewFile(keyPath, signingTextOf(key), 0600, error);
  OPENSSL_cleanse(&key.eddsaSeed, sizeof key.eddsaSeed);
  OPENSSL_cleanse(&key.legacySecret, sizeof key.legacySecret);
  if (!ok) return false;
  if (!writeNewFile(pubPath, trustTextOf(key), 0644, error)) {
    ::unlink(keyPath.c_str());
    return false;
  }
  if (id != nullptr) *id = keyIdOf(key.trust);
  return true;
}

std::string devKeyPath() { return VPK_DEV_KEY_FILE; }
std::string defaultKeyPath() { return VPK_SIGNING_KEY_FILE; }
std::string builtinTrustPath() { return VPK_TRUST_FILE; }

const SigningKey& devSigningKey() {
  static const SigningKey key = [] {
    SigningKey k;
    std::string error;
    if (!loadSigningKey(devKeyPath(), k, &error)) {
      std::fprintf(stderr, "development key: %s\n", error.c_str());
      std::abort();
    }
    return k;
  }();
  return key;
}

}  // namespace vpk
