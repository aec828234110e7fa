// The keys and constants packages are verified with: the EdDSA and legacy
// verification keys and the constants of the legacy scheme's SHA-256 variant.
// They are read from a key file, text with one "name value" line each:
//
//   eddsa-public   <64 hex digits: Ed25519 public key>
//   legacy-public  <64 hex digits: little-endian x-coordinate of P>
//   sha-iv         <8 words of 8 hex digits>
//   sha-k          <64 words of 8 hex digits>
//
// "#" starts a comment, blank lines are allowed. A signing file holds the
// same lines plus the secrets (eddsa-seed, legacy-secret), which this reader
// accepts and skips. The installer is built with one trust file compiled in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TrustKeys {
  uint8_t eddsaPublic[32];
  uint8_t legacyPublic[32];
  uint32_t shaIv[8];
  uint32_t shaK[64];
};

// Parses trust or signing text; error names the line and the problem.
[[nodiscard]] bool parseTrustText(std::string_view text, TrustKeys& out, std::string* error);

// The compiled-in trust, parsed once. When the compiled-in text does not
// parse, the keys are all zero and builtinTrustValid() is false.
const TrustKeys& builtinTrust();
bool builtinTrustValid();

// Reading key files, shared with the signing side.
struct KeyFileLine {
  size_t number;  // from 1
  std::string_view name;
  std::string_view value;  // without surrounding blanks; words split by blanks
};
// The lines that hold a name (comments and blank lines dropped); false, with
// error, for a name without a value.
[[nodiscard]] bool keyFileLines(std::string_view text, std::vector<KeyFileLine>& lines,
                                std::string* error);
// Exactly 2 * size hex digits (either case) into size bytes.
[[nodiscard]] bool parseHexBytes(std::string_view value, uint8_t* out, size_t size);
