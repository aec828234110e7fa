// What a signature part carries for people besides the signatures: its
// first 20 bytes, which no signature check reads, hold the key ID of the
// signing key and a check over the parts the signature covers. They let
// vpk verify tell a package signed by another key from one changed since it
// was signed, and name the part that changed. Nothing in them is trusted:
// they only choose the words of a refusal.
//
//   0   8 bytes  key ID: the first 8 bytes of SHA-256 over the EdDSA and the
//                legacy public key
//   8   u32      S = sum of h(i)       modulo kPartCheckPrime
//   12  u32      T = sum of i * h(i)   modulo kPartCheckPrime
//   16  u16      n, the number of parts summed
//   18  2 bytes  "vk": the fields above are present
//
// Part i (from 1) is the i-th part from the header part on, part header and
// data, and last (i = n) the signature part's own 6-byte part header: the
// bytes of the package digest, one part at a time. h(i) is the first 4 bytes
// of its SHA-256, little-endian, modulo kPartCheckPrime. When one part
// changes by d = h'(j) - h(j), S changes by d and T by j * d, so that
// j = (T' - T) / (S' - S) names it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/crypto.h"

struct TrustKeys;

namespace vpk {

constexpr size_t kKeyIdSize = 8;
constexpr size_t kSignedPartsSize = 20;  // the bytes of the signature part that carry it all
constexpr uint32_t kPartCheckPrime = 4294967291u;  // 2^32 - 5

using KeyId = std::array<uint8_t, kKeyIdSize>;

KeyId keyIdOf(const TrustKeys& trust);
std::string keyIdText(const KeyId& id);

// The check over the parts of one package, one part at a time.
class PartCheck {
 public:
  // The bytes of the next part (part header and data), in pieces.
  void feed(const void* data, size_t size) { hasher_.feed(data, size); }
  // The part fed so far is complete.
  void endPart();

  uint32_t sum() const { return sum_; }
  uint32_t weighted() const { return weighted_; }
  uint32_t count() const { return count_; }

 private:
  platform::SHA256 hasher_;
  uint32_t sum_ = 0;
  uint32_t weighted_ = 0;
  uint32_t count_ = 0;
};

// Writes bytes 8 to 19 of a signature part.
void storePartCheck(const PartCheck& check, uint8_t out[kSignedPartsSize]);

// What the first 20 bytes of a signature part say, read back.
struct SignedParts {
  bool present = false;  // written by a signer that fills them
  KeyId keyId{};
  uint32_t sum = 0;
  uint32_t weighted = 0;
  uint32_t count = 0;
};
SignedParts readSignedParts(const uint8_t bytes[kSignedPartsSize]);

// Which part differs between what was signed and what is found: 0 when
// none, the part's number when exactly one does, -1 when more than one (or
// the numbers of parts differ).
int64_t changedPart(const SignedParts& signedParts, const PartCheck& found);

}  // namespace vpk
