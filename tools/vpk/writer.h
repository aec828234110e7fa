// Writing package files: a container is a list of parts that is built first
// and serialised last, so that tools and tests can change any part, field or
// byte on the way (wrong magic, lying sizes or counts, parts out of order,
// cut or tampered data).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/package.h"
#include "package/format.h"

namespace vpk {

enum class SignatureKind {
  None,    // no signature part
  Legacy,  // 68 bytes
  Full,    // 132 bytes: legacy and EdDSA
};

struct Part {
  uint16_t type = 0;
  std::string data;
  std::optional<uint32_t> sizeField;  // written instead of data.size() when set
  // A signature part whose data signContainer fills in.
  SignatureKind signature = SignatureKind::None;
};

struct Container {
  uint32_t magic = kPackageMagic;
  std::optional<uint32_t> lengthField;  // written instead of the true length when set
  std::vector<Part> parts;
  std::string trailer;  // raw bytes after the last part

  // The nth part of the type (0 = the first), or none.
  Part* find(uint16_t type, size_t nth = 0);
};

// Makes the signature part data for a digest: 68 bytes for a legacy-only
// signature, 132 with EdDSA.
using Signer = std::function<std::vector<uint8_t>(const uint8_t digest[32], bool digestIsSha256,
                                                  bool withEddsa)>;

// The file's bytes.
std::string serialise(const Container& container);

// Computes each package's digest the way the installer does and fills every
// signature part marked for it, in file order, with the check over the signed
// parts (vpk/signed_parts.h) in its first bytes. Without a signer the parts
// are filled with zero bytes of their size.
void signContainer(Container& container, const Signer& signer);

// Part data builders.
std::string headerPartData(const std::string& name, uint32_t version, uint32_t buildTime,
                           std::optional<uint32_t> flags);
// countField overrides the record count written.
std::string recordListData(const std::vector<DependencyRecord>& records,
                           std::optional<uint16_t> countField = std::nullopt);

struct PayloadEntry {
  uint16_t mode = 0x81A4;  // regular file, 0644
  uint8_t hardwareClass = 0;
  std::string name;
  std::string data;
  std::optional<uint32_t> sizeField;  // written instead of data.size() when set
};
// The inflated payload: the entries back to back.
std::string payloadEntries(const std::vector<PayloadEntry>& entries);
// zlib format, default window.
std::string deflateData(const std::string& raw);

// A package as a person describes it; every optional part is left out when
// absent.
struct PackageRecipe {
  bool bundleHeader = false;  // header part type 18 instead of 1
  std::string name;
  uint32_t version = 0;
  uint32_t buildTime = 0;
  std::optional<uint32_t> flags = 0;  // none: a 32-byte header part
  std::optional<std::string> text24;
  std::optional<std::string> architecture;
  std::optional<std::string> text2;
  std::optional<std::string> note;
  std::optional<std::vector<DependencyRecord>> depends;
  std::optional<std::vector<DependencyRecord>> provides;
  std::optional<std::vector<DependencyRecord>> conflicts;
  std::optional<std::string> bulkData;
  std::optional<std::vector<PayloadEntry>> payload;
  bool sha256 = false;  // a digest selector part before the header
  SignatureKind signature = SignatureKind::Full;
};

// The parts of one package (or of a bundle's own header when bundleHeader is
// set), in file order, with an unsigned signature part.
std::vector<Part> packageParts(const PackageRecipe& recipe);

// A plain package file, signed.
Container packageContainer(const PackageRecipe& recipe, const Signer& signer,
                           uint32_t magic = kPackageMagic);

// A bundle file: the bundle's header parts, its optional member list, then
// each member; signed.
Container bundleContainer(const PackageRecipe& bundle,
                          const std::optional<std::vector<DependencyRecord>>& memberList,
                          const std::vector<PackageRecipe>& members, const Signer& signer);

}  // namespace vpk
