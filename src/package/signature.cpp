#include "package/signature.h"

#include <sys/stat.h>

#include <cstring>

#include "model/layout.h"
#include "package/curve25519.h"
#include "package/format.h"
#include "package/reader.h"
#include "package/sha256_variant.h"
#include "platform/crypto.h"

namespace {


// Signature part layout.
constexpr size_t kCheckValueOffset = 20;
constexpr size_t kCheckValueSize = 16;
constexpr size_t kResponseOffset = 36;
constexpr size_t kEddsaOffset = 68;
constexpr size_t kEddsaSize = 64;
constexpr size_t kLegacyDigestSize = 20;

bool secureMarkerExists() {
  struct stat st;
  return stat(layout::kSecureMarker, &st) == 0;
}

}  // namespace

bool legacySignatureAllowed(const std::string& name, uint32_t version, bool secure) {
  if (secure) return false;
  if (name == "branding") return true;
  return version <= 0x062E6608                              // up to 6.46.8
         || (version >= 0x062F0000 && version <= 0x06306600)  // 6.47 up to 6.48
         || (version >= 0x07000000 && version <= 0x07016203);  // 7.0 up to 7.1beta3
}

bool verifyLegacySignature(const TrustKeys& trust, const uint8_t digest[20], const uint8_t sig[68]) {
  // k: the variant hash of the digest with the check value mixed into its
  // middle, clamped.
  uint8_t k[32];
  if (!sha256Variant(trust.shaIv, trust.shaK, digest, kLegacyDigestSize, k)) return false;
  for (size_t i = 0; i < kCheckValueSize; ++i) k[8 + i] ^= sig[kCheckValueOffset + i];
  k[0] &= 0xf8;
  k[31] = static_cast<uint8_t>((k[31] & 0x7f) | 0x40);
  // Valid when the variant hash of x(k·B + s·P) begins with the check value.
  uint8_t x[32], h[32];
  if (!curve25519::doubleScalarMultX(x, k, sig + kResponseOffset, trust.legacyPublic)) return false;
  if (!sha256Variant(trust.shaIv, trust.shaK, x, sizeof x, h)) return false;
  return std::memcmp(h, sig + kCheckValueOffset, kCheckValueSize) == 0;
}

bool verifyPackageSignatureWith(const TrustKeys& trust, bool secure, Package& package,
                                PackageReader& reader) {
  bool legacyAllowed = legacySignatureAllowed(package.name, package.version, secure);
  if (reader.currentType() != part::Signature || !reader.isHashing()) return false;
  reader.finishDigest();
  uint32_t n;
  if (reader.remaining() >= kFullSignatureSize)
    n = kFullSignatureSize;
  else if (reader.remaining() >= kLegacySignatureSize)
    n = kLegacySignatureSize;
  else
    return false;
  uint8_t sig[kFullSignatureSize];
  if (reader.readUnhashed(sig, n) != n) return false;
  const uint8_t* digest = reader.digest();
  if (n == kFullSignatureSize &&
      eddsa::verify(trust.eddsaPublic, sizeof trust.eddsaPublic, digest, 32, sig + kEddsaOffset,
                    kEddsaSize))
    return true;
  // A legacy signature the policy refuses changes nothing, so it is not
  // worked out.
  return legacyAllowed && verifyLegacySignature(trust, digest, sig);
}

bool verifyPackageSignature(Package& package, PackageReader& reader) {
  bool valid = verifyPackageSignatureWith(builtinTrust(), secureMarkerExists(), package, reader);
  // A build whose compiled-in trust does not parse holds zero keys, which
  // forged signatures could match: it accepts nothing.
  return valid && builtinTrustValid();
}
