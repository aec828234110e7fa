/*
 * Computes SHA-1 and SHA-256 digests and makes and checks Ed25519 signatures through OpenSSL's
 * libcrypto, whose one-time start-up runs before a hasher's context is made and before a
 * verification. Each hasher owns an EVP_MD_CTX, made and initialised in its constructor and freed
 * in its destructor. finish writes the digest and initialises the same context again, so the next
 * feed starts a new digest. The eddsa functions build a key for each call from raw bytes, use it
 * once and free it before returning.
 */
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

// The library is started with only what hashing and signature checks need:
// no configuration file, no error texts, no table of every cipher and digest
// (on a router they would cost megabytes of memory for nothing).
void startLibrary() {
  // A function-local static runs the initialisation only on the first call, even when threads
  // race, and its result is not looked at.
  static const bool started =
      OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS |
                              OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                          nullptr) == 1;
  (void)started;
}

}  // namespace

namespace platform {
namespace {

// Returns nullptr when the context cannot be allocated.
EVP_MD_CTX* newContext(const EVP_MD* md) {
  startLibrary();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx != nullptr) EVP_DigestInit_ex(ctx, md, nullptr);
  return ctx;
}

// The digest written is the size of md: 20 bytes for SHA-1, 32 for SHA-256. The context is then
// initialised again for the same digest, so the hasher can be fed anew.
void finishContext(void* ctx, const EVP_MD* md, uint8_t* digest) {
  auto* c = static_cast<EVP_MD_CTX*>(ctx);
  unsigned int size = 0;
  EVP_DigestFinal_ex(c, digest, &size);
  EVP_DigestInit_ex(c, md, nullptr);
}

}  // namespace

SHA1::SHA1() : ctx_(newContext(EVP_sha1())) {}
SHA1::~SHA1() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void SHA1::feed(const void* data, size_t size) {
  if (size != 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}
void SHA1::finish(uint8_t* digest) { finishContext(ctx_, EVP_sha1(), digest); }

SHA256::SHA256() : ctx_(newContext(EVP_sha256())) {}
SHA256::~SHA256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void SHA256::feed(const void* data, size_t size) {
  if (size != 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}
void SHA256::finish(uint8_t* digest) { finishContext(ctx_, EVP_sha256(), digest); }

}  // namespace platform

namespace eddsa {

bool verify(const uint8_t* key, size_t keySize, const uint8_t* message, size_t messageSize,
            const uint8_t* signature, size_t signatureSize) {
  // An Ed25519 public key is 32 bytes and a signature 64, so any other size is refused before the
  // library is touched.
  if (keySize != 32 || signatureSize != 64) return false;
  startLibrary();
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, keySize);
  if (pkey == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 takes no separate digest, so the digest argument is nullptr and the message goes
  // through the one-shot EVP_DigestVerify. The && chain stops at the first step that fails.
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, signature, signatureSize, message, messageSize) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

bool sign(const uint8_t seed[32], const uint8_t* message, size_t messageSize,
          uint8_t signature[64]) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
  if (pkey == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // size is in and out: the room in signature going in, the length written coming back, which must
  // be exactly 64.
  size_t size = 64;
  bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestSign(ctx, signature, &size, message, messageSize) == 1 && size == 64;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

bool publicKey(const uint8_t seed[32], uint8_t key[32]) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
  if (pkey == nullptr) return false;
  size_t size = 32;
  // As in sign: size goes in as the room in key and must come back as 32.
  bool ok = EVP_PKEY_get_raw_public_key(pkey, key, &size) == 1 && size == 32;
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace eddsa
