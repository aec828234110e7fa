// Looking into package files: every part with its place and size, each
// package's header, lists and payload entries, its digest, and whether its
// signature is accepted the way the installer decides it.
#pragma once

#include <ostream>
#include <string>

struct TrustKeys;

namespace vpk {

// Text for people, or one JSON document for scripts (names and texts that
// are not UTF-8 have those bytes replaced by U+FFFD).
enum class Format { Text, Json };

// Prints everything about the file to out. False (with error) when the file
// cannot be opened or is no package file at all; a damaged package is
// described as far as it can be read, and its damage is named in the output.
[[nodiscard]] bool inspectFile(const std::string& path, const TrustKeys& trust, std::ostream& out,
                               std::string* error, Format format = Format::Text);

enum class VerifyResult { Accepted, Refused, Unreadable };

// Reads the file as the installer would install it and checks every
// package's signature; prints one line per package, naming it and saying
// whether its signature is accepted and, if not, why: signed by a key that
// is not in the trust (trustName names it), damaged since it was signed (and
// in which part), or cut short. secure: as on a system marked secure, where
// legacy signatures are refused.
VerifyResult verifyFile(const std::string& path, const TrustKeys& trust, const std::string& trustName,
                        bool secure, std::ostream& out, std::string* error,
                        Format format = Format::Text);

}  // namespace vpk
