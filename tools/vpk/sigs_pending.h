// Temporary: stand-ins for the signing interfaces until they are on main.
#pragma once

#if __has_include("vpk/signing.h")
#include "package/signature.h"
#include "package/trust.h"
#include "vpk/signing.h"
#else
#include <cstring>
#include <string>
#include <string_view>

#include "db/package.h"
#include "package/reader.h"
#include "vpk/writer.h"

// Every trust function from here on fails or refuses, so a build with these definitions accepts no
// signature and reads no trust file.
struct TrustKeys {
  uint8_t eddsaPublic[32];
  uint8_t legacyPublic[32];
};
inline bool parseTrustText(std::string_view, TrustKeys&, std::string* error) {
  if (error) *error = "trust files are not supported by this build";
  return false;
}
inline const TrustKeys& builtinTrust() {
  static TrustKeys keys{};
  return keys;
}
inline bool legacySignatureAllowed(const std::string&, uint32_t, bool) { return false; }
inline bool verifyLegacySignature(const TrustKeys&, const uint8_t*, const uint8_t*) { return false; }
// Only at a part of type 9 while the reader is hashing, this finishes the digest and consumes the
// signature data so the reader moves past it, then returns false whatever the bytes hold.
inline bool verifyPackageSignatureWith(const TrustKeys&, bool, Package&, PackageReader& reader) {
  if (reader.currentType() != 9 || !reader.isHashing()) return false;
  reader.finishDigest();
  uint8_t sig[132];
  // More than 131 bytes left reads 132, more than 67 reads 68, else nothing; for example 100
  // remaining reads 68.
  uint32_t n = reader.remaining() > 131 ? 132 : reader.remaining() > 67 ? 68 : 0;
  if (n) (void)reader.readUnhashed(sig, n);
  return false;
}
namespace vpk {
struct SigningKey {};
// Reports success without reading the path.
inline bool loadSigningKey(const std::string&, SigningKey&, std::string*) { return true; }
inline Signer makeSigner(const SigningKey&) {
  // All-zero data of the sizes signContainer expects: 132 with EdDSA, else 68.
  return [](const uint8_t*, bool, bool full) { return std::vector<uint8_t>(full ? 132 : 68, 0); };
}
// Takes no key ID argument and always fails with a message.
inline bool generateKeyFiles(const std::string&, std::string* error) {
  if (error) *error = "key generation is not supported by this build";
  return false;
}
inline std::string devKeyPath() { return {}; }
}  // namespace vpk
#endif
