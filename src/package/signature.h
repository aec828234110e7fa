// Signature check of a package being installed. The signature part carries a
// legacy signature (check value and response scalar on Curve25519, over the
// first 20 bytes of the package digest) in its first 68 bytes, and from 132
// bytes on also an EdDSA signature over the 32-byte digest area. A valid
// EdDSA signature is always accepted; a valid legacy one only where the
// signature policy still allows it.
#pragma once

#include <cstdint>
#include <string>

#include "model/package.h"
#include "package/trust.h"

class PackageReader;

// The policy: legacy signatures are refused on a secure system, and otherwise
// accepted for the "branding" package and for versions up to 6.46.8, from 6.47
// up to 6.48 and from 7.0 up to 7.1beta3.
bool legacySignatureAllowed(const std::string& name, uint32_t version, bool secure);

// The reader must be the hashing install reader standing at the signature
// part. Finishes the digest and consumes the 68 or 132 signature bytes the
// check reads (they are copied but enter no digest); the reader stays at the
// signature part.
// Uses the compiled-in trust and treats the system as secure when
// the secure marker exists at the time of the call.
[[nodiscard]] bool verifyPackageSignature(Package& package, PackageReader& reader);
// The same check with explicit trust and secure flag.
[[nodiscard]] bool verifyPackageSignatureWith(const TrustKeys& trust, bool secure,
                                              Package& package, PackageReader& reader);

// The legacy check alone: sig is the first 68 bytes of the signature part,
// digest the first 20 bytes of the digest area.
[[nodiscard]] bool verifyLegacySignature(const TrustKeys& trust, const uint8_t digest[20],
                                         const uint8_t sig[68]);
