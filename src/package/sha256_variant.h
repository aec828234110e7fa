// SHA-256 with the program's own round constants and initial hash words in
// place of the published ones: the hash of the legacy package signature. The
// padding, message schedule, round function and big-endian output are those
// of SHA-256. Only single-block messages are needed (at most 55 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSha256VariantMaxMessage = 55;

// Hashes size bytes of message into out (32 bytes); false when the message
// does not fit one block.
[[nodiscard]] bool sha256Variant(const uint32_t iv[8], const uint32_t k[64], const uint8_t* message,
                                 size_t size, uint8_t out[32]);
