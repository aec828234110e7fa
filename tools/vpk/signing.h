// Signing keys of the package tool: reading and writing key files, making
// fresh keys, and the signer that fills a package's signature part.
//
// A signing file holds the trust lines (see package/trust.h) and two secrets:
//
//   eddsa-seed     <64 hex digits: 32-byte Ed25519 seed>
//   legacy-secret  <64 hex digits: 32-byte little-endian scalar a>
//
// The legacy public key is x(a·B); since the verifier takes the point with
// that x and odd y, the signer works with -a when a·B has even y.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "package/trust.h"
#include "vpk/signed_parts.h"
#include "vpk/writer.h"

namespace vpk {

struct SigningKey {
  uint8_t eddsaSeed[32];
  uint8_t legacySecret[32];
  TrustKeys trust;
};

// Parses signing text; checks that the public keys belong to the secrets.
[[nodiscard]] bool parseSigningText(std::string_view text, SigningKey& out, std::string* error);
[[nodiscard]] bool loadSigningKey(const std::string& path, SigningKey& out, std::string* error);

// Signature part data: 68 bytes (legacy) or 132 (legacy, then EdDSA over the
// 32-byte digest area), with the key ID in the first 8 bytes (which no check
// reads). Both signatures are deterministic, so a package built twice from
// the same input comes out the same. Empty if signing failed.
Signer makeSigner(const SigningKey& key);

// The legacy signature (68 bytes: 20 zero bytes, check value, response) over
// the first 20 bytes of a digest; false if the key cannot sign.
[[nodiscard]] bool signLegacy(const SigningKey& key, const uint8_t digest[20], uint8_t out[68]);

// Writes OUT.key (mode 0600) and OUT.pub with fresh random keys and hash
// constants, and gives the key ID when id is not null. Refuses to replace
// either file.
[[nodiscard]] bool generateKeyFiles(const std::string& outPrefix, std::string* error,
                                    KeyId* id = nullptr);
// A fresh random key.
[[nodiscard]] bool generateSigningKey(SigningKey& out, std::string* error);

// The .pub text (the four trust lines) and the .key text (all six).
std::string trustTextOf(const SigningKey& key);
std::string signingTextOf(const SigningKey& key);

// The key build and bundle sign with unless --key names another, and the
// trust file compiled into this build (both build settings).
std::string defaultKeyPath();
std::string builtinTrustPath();

// The development key set of the source tree (keys/dev.key), for tests and
// the demo; its secrets are public.
std::string devKeyPath();
// Loaded once; aborts with a message when the file is missing or broken.
const SigningKey& devSigningKey();

}  // namespace vpk
