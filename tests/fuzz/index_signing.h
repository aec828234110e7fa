// A signing key of the index fuzz target's own, so that an index changed by
// the fuzzer can carry a valid signature and reach what the reader hands out
// only for an accepted index. Nothing outside the fuzz target and its seeds
// trusts it.
#pragma once

#include <cstdint>
#include <string>

#include "package/format.h"
#include "package/trust.h"
#include "platform/crypto.h"
#include "platform/endian.h"

namespace fuzz {

// 32 bytes: the Ed25519 seed of the key.
inline constexpr char kIndexFuzzSeed[] = "index fuzzing key, never trusted";
static_assert(sizeof kIndexFuzzSeed == 33);

// Where the EdDSA signature lies in a signature part of 132 bytes.
inline constexpr size_t kIndexEddsaOffset = 68;

// The trust of the key: its EdDSA public key alone.
inline const TrustKeys& indexFuzzTrust() {
  static const TrustKeys trust = [] {
    TrustKeys keys{};
    (void)eddsa::publicKey(reinterpret_cast<const uint8_t*>(kIndexFuzzSeed), keys.eddsaPublic);
    return keys;
  }();
  return trust;
}

// Signs the index container in bytes in place with the key, as vpk index
// signs: the first signature part of 132 bytes or more after the digest
// selector gets the EdDSA signature of the SHA-256 from the selector's part
// header up to and with the signature's part header. False when the parts
// hold no such pair.
inline bool signIndexForFuzzing(std::string& bytes) {
  uint64_t selector = 0;
  bool haveSelector = false;
  uint64_t at = kFileHeaderSize;
  while (at + kPartHeaderSize <= bytes.size()) {
    const auto* header = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    const uint16_t type = le::load16(header);
    const uint64_t size = le::load32(header + 2);
    const uint64_t data = at + kPartHeaderSize;
    if (type == part::DigestSelector && !haveSelector) {
      selector = at;
      haveSelector = true;
    } else if (type == part::Signature && haveSelector && size >= kFullSignatureSize &&
               data + kFullSignatureSize <= bytes.size()) {
      uint8_t digest[platform::SHA256::kDigestSize];
      platform::SHA256 sha;
      sha.feed(bytes.data() + selector, static_cast<size_t>(data - selector));
      sha.finish(digest);
      uint8_t signature[64];
      if (!eddsa::sign(reinterpret_cast<const uint8_t*>(kIndexFuzzSeed), digest, sizeof digest, signature))
        return false;
      bytes.replace(static_cast<size_t>(data + kIndexEddsaOffset), sizeof signature,
                    reinterpret_cast<const char*>(signature), sizeof signature);
      return true;
    }
    at = data + size;
  }
  return false;
}

}  // namespace fuzz
