/*
 * Builds and reads back the check block kept in a signature part. PartCheck hashes each part with
 * SHA-256 as it is fed; endPart reduces the digest to h and folds it into the plain sum S and the
 * position-weighted sum T, numbering parts from 1. storePartCheck writes S, T, the count and the
 * tag; readSignedParts reads them back only when the tag is there; changedPart compares the signed
 * block with a fresh PartCheck and solves for the one changed part. keyIdOf names a key by a
 * truncated SHA-256 of its two public keys.
 */
#include "vpk/signed_parts.h"

#include "package/trust.h"
#include "platform/endian.h"

namespace vpk {
namespace {

constexpr size_t kSumOffset = 8;
constexpr size_t kWeightedOffset = 12;
constexpr size_t kCountOffset = 16;
constexpr size_t kTagOffset = 18;
constexpr char kTag[2] = {'v', 'k'};

// Sums and products are widened to 64 bits before reduction so they cannot overflow.
uint32_t addMod(uint32_t a, uint32_t b) {
  return static_cast<uint32_t>((uint64_t{a} + b) % kPartCheckPrime);
}
uint32_t subMod(uint32_t a, uint32_t b) {
  // b is reduced and the prime added first, so the result stays non-negative: subMod(1, 3) =
  // kPartCheckPrime - 2.
  return static_cast<uint32_t>((uint64_t{a} + kPartCheckPrime - b % kPartCheckPrime) % kPartCheckPrime);
}
uint32_t mulMod(uint32_t a, uint32_t b) {
  return static_cast<uint32_t>((uint64_t{a} * b) % kPartCheckPrime);
}
// a^-1 for a prime modulus: a^(p-2).
uint32_t inverseMod(uint32_t a) {
  // Square-and-multiply over the bits of p - 2; an input of 0 gives 0.
  uint32_t result = 1;
  uint32_t base = a % kPartCheckPrime;
  for (uint32_t e = kPartCheckPrime - 2; e != 0; e >>= 1) {
    if (e & 1) result = mulMod(result, base);
    base = mulMod(base, base);
  }
  return result;
}

}  // namespace

KeyId keyIdOf(const TrustKeys& trust) {
  platform::SHA256 hasher;
  hasher.feed(trust.eddsaPublic, sizeof trust.eddsaPublic);
  hasher.feed(trust.legacyPublic, sizeof trust.legacyPublic);
  uint8_t digest[platform::SHA256::kDigestSize];
  hasher.finish(digest);
  KeyId id;
  // Only the first kKeyIdSize digest bytes are kept.
  for (size_t i = 0; i < id.size(); ++i) id[i] = digest[i];
  return id;
}

std::string keyIdText(const KeyId& id) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : id) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

void PartCheck::endPart() {
  uint8_t digest[platform::SHA256::kDigestSize];
  hasher_.finish(digest);
  uint32_t h = le::load32(digest) % kPartCheckPrime;
  // count_ is raised before weighting, so the first part is weighted by 1.
  ++count_;
  sum_ = addMod(sum_, h);
  weighted_ = addMod(weighted_, mulMod(count_, h));
}

void storePartCheck(const PartCheck& check, uint8_t out[kSignedPartsSize]) {
  le::store32(out + kSumOffset, check.sum());
  le::store32(out + kWeightedOffset, check.weighted());
  // The count field is 16 bits wide, so larger counts are stored as 0xFFFF.
  le::store16(out + kCountOffset, static_cast<uint16_t>(check.count() > 0xFFFF ? 0xFFFF : check.count()));
  out[kTagOffset] = static_cast<uint8_t>(kTag[0]);
  out[kTagOffset + 1] = static_cast<uint8_t>(kTag[1]);
}

SignedParts readSignedParts(const uint8_t bytes[kSignedPartsSize]) {
  SignedParts parts;
  parts.present = bytes[kTagOffset] == static_cast<uint8_t>(kTag[0]) &&
                  bytes[kTagOffset + 1] == static_cast<uint8_t>(kTag[1]);
  // Without the tag, every other field keeps its zero default.
  if (!parts.present) return parts;
  for (size_t i = 0; i < kKeyIdSize; ++i) parts.keyId[i] = bytes[i];
  parts.sum = le::load32(bytes + kSumOffset);
  parts.weighted = le::load32(bytes + kWeightedOffset);
  parts.count = le::load16(bytes + kCountOffset);
  return parts;
}

int64_t changedPart(const SignedParts& signedParts, const PartCheck& found) {
  if (signedParts.count != found.count()) return -1;
  uint32_t dSum = subMod(found.sum(), signedParts.sum);
  uint32_t dWeighted = subMod(found.weighted(), signedParts.weighted);
  if (dSum == 0 && dWeighted == 0) return 0;
  // One changed part moves both sums.
  if (dSum == 0 || dWeighted == 0) return -1;
  // One part j changed by d gives dSum = d and dWeighted = j·d, so j = dWeighted / dSum; for j = 3
  // and d = 5, 15 · 5^-1 = 3.
  uint32_t part = mulMod(dWeighted, inverseMod(dSum));
  // A quotient outside 1..count means more than one part changed.
  if (part < 1 || part > found.count()) return -1;
  return part;
}

}  // namespace vpk
