// Hashers and signature verification of the platform crypto library, here
// backed by OpenSSL's libcrypto.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Incremental SHA-1. finish() writes the 20-byte digest of everything fed
// since construction (or the previous finish) and starts a new digest.
class SHA1 {
 public:
  static constexpr size_t kDigestSize = 20;
  SHA1();
  ~SHA1();
  SHA1(const SHA1&) = delete;
  SHA1& operator=(const SHA1&) = delete;
  void feed(const void* data, size_t size);
  void finish(uint8_t* digest);

 private:
  void* ctx_;
};

// Incremental SHA-256 (the published constants), same contract as SHA1.
class SHA256 {
 public:
  static constexpr size_t kDigestSize = 32;
  SHA256();
  ~SHA256();
  SHA256(const SHA256&) = delete;
  SHA256& operator=(const SHA256&) = delete;
  void feed(const void* data, size_t size);
  void finish(uint8_t* digest);

 private:
  void* ctx_;
};

}  // namespace platform

namespace eddsa {

// Ed25519 verification of a 64-byte signature over message with a 32-byte
// public key.
[[nodiscard]] bool verify(const uint8_t* key, size_t keySize, const uint8_t* message,
                          size_t messageSize, const uint8_t* signature, size_t signatureSize);

// Ed25519 signing from a 32-byte seed (used by the package tool and tests).
[[nodiscard]] bool sign(const uint8_t seed[32], const uint8_t* message, size_t messageSize,
                        uint8_t signature[64]);

// Public key of a 32-byte seed.
[[nodiscard]] bool publicKey(const uint8_t seed[32], uint8_t key[32]);

}  // namespace eddsa
