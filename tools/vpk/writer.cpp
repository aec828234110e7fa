/*
 * Builds package files as part lists and turns them into bytes. packageParts and bundleContainer
 * assemble parts from recipes, signContainer walks the parts in file order, hashing each part
 * header and data and filling signature parts through the signer, and serialise writes magic,
 * length and every part. The sizeField, lengthField and countField overrides let callers write
 * values that differ from the true ones. Signing needs every part's final bytes, so any change to
 * a part after signContainer is not reflected in its signature.
 */
#include "vpk/writer.h"

#include <zlib.h>

#include <cstring>
#include <optional>

#include "platform/crypto.h"
#include "platform/endian.h"
#include "vpk/signed_parts.h"

namespace vpk {
namespace {

// Both put helpers append in little-endian order, so 0x0102 becomes bytes 02 01.
void put16(std::string& out, uint16_t value) {
  uint8_t bytes[2];
  le::store16(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void put32(std::string& out, uint32_t value) {
  uint8_t bytes[4];
  le::store32(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A name field of 16 bytes: the name, cut at 16, padded with NULs.
void putName(std::string& out, const std::string& name) {
  // "abc" becomes abc plus 13 NULs; a 20-character name loses its last 4 characters with no
  // terminator.
  std::string field = name.substr(0, kNameSize);
  field.resize(kNameSize, '\0');
  out += field;
}

// Six bytes: the 2-byte type, then the 4-byte size, which is sizeField when set even if it
// disagrees with the data.
std::string partHeader(const Part& p) {
  std::string header;
  put16(header, p.type);
  put32(header, p.sizeField.value_or(static_cast<uint32_t>(p.data.size())));
  return header;
}

// Every kind other than Full, None included, maps to the legacy size.
size_t signatureSize(SignatureKind kind) {
  return kind == SignatureKind::Full ? kFullSignatureSize : kLegacySignatureSize;
}

Part textPart(int32_t type, const std::string& text) {
  return Part{static_cast<uint16_t>(type), text, std::nullopt, SignatureKind::None};
}

}  // namespace

// nth is only decremented on matching parts and tested before the decrement, so nth 1 returns the
// second part of that type.
Part* Container::find(uint16_t type, size_t nth) {
  for (Part& p : parts)
    if (p.type == type && nth-- == 0) return &p;
  return nullptr;
}

// The length field counts the parts and trailer but not the 8 bytes of magic and length before
// them.
std::string serialise(const Container& container) {
  std::string body;
  for (const Part& p : container.parts) {
    body += partHeader(p);
    body += p.data;
  }
  body += container.trailer;
  std::string file;
  put32(file, container.magic);
  put32(file, container.lengthField.value_or(static_cast<uint32_t>(body.size())));
  return file + body;
}

void signContainer(Container& container, const Signer& signer) {
  // The same digest rules as the installer's reader: a digest selector part
  // switches to SHA-256 for good, each header part restarts the digest, and a
  // signature covers everything up to its own part header.
  platform::SHA1 sha1;
  platform::SHA256 sha256;
  bool use256 = false;
  uint8_t digest[32];
  auto feed = [&](const std::string& bytes) {
    if (use256)
      sha256.feed(bytes.data(), bytes.size());
    else
      sha1.feed(bytes.data(), bytes.size());
  };
  auto finish = [&] {
    // SHA-1 writes only 20 bytes, so zeroing first leaves bytes 20 to 31 zero for the signer.
    std::memset(digest, 0, sizeof digest);
    if (use256)
      sha256.finish(digest);
    else
      sha1.finish(digest);
  };
  std::optional<PartCheck> check;  // over the parts of the package being signed
  for (Part& p : container.parts) {
    // The switch happens before the selector's own header is fed, so the selector part itself
    // already goes into SHA-256.
    if (p.type == part::DigestSelector) use256 = true;
    // A header finishes the running digest and starts a fresh check, so the check covers only this
    // package's parts.
    if (p.type == part::Header) {
      finish();
      check.emplace();
    }
    // The signature part's own header is fed before finish, so both the digest and the check
    // include it.
    const std::string head = partHeader(p);
    feed(head);
    if (check) check->feed(head.data(), head.size());
    if (p.signature == SignatureKind::None) {
      feed(p.data);
      if (check) {
        check->feed(p.data.data(), p.data.size());
        check->endPart();
      }
      continue;
    }
    finish();
    bool withEddsa = p.signature == SignatureKind::Full;
    if (signer) {
      std::vector<uint8_t> data = signer(digest, use256, withEddsa);
      // The check is written only when the signer returns at least kSignedPartsSize bytes; endPart
      // first closes the signature part's entry, which holds just its header.
      if (check && data.size() >= kSignedPartsSize) {
        check->endPart();
        storePartCheck(*check, data.data());
      }
      p.data.assign(data.begin(), data.end());
    } else {
      p.data.assign(signatureSize(p.signature), '\0');
    }
    // Parts after a signature and before the next header belong to no check.
    check.reset();
  }
}

// 16 name bytes, version, build time and 8 zero bytes make 32 bytes; flags add 4 for 36.
std::string headerPartData(const std::string& name, uint32_t version, uint32_t buildTime,
                           std::optional<uint32_t> flags) {
  std::string data;
  putName(data, name);
  put32(data, version);
  put32(data, buildTime);
  data.append(8, '\0');
  if (flags) put32(data, *flags);
  return data;
}

// A 2-byte count, then 32 bytes per record: name, minimum version, a zero word, maximum version
// and priority.
std::string recordListData(const std::vector<DependencyRecord>& records,
                           std::optional<uint16_t> countField) {
  std::string data;
  put16(data, countField.value_or(static_cast<uint16_t>(records.size())));
  for (const DependencyRecord& r : records) {
    putName(data, r.name);
    put32(data, r.minVersion);
    put32(data, 0);
    put32(data, r.maxVersion);
    put32(data, static_cast<uint32_t>(r.priority));
  }
  return data;
}

// Each entry: mode, zero bytes up to kEntryClassOffset, the class byte, 4-byte size, 2-byte name
// length, name, then data; a name over 65535 bytes has its length wrapped.
std::string payloadEntries(const std::vector<PayloadEntry>& entries) {
  std::string raw;
  for (const PayloadEntry& e : entries) {
    put16(raw, e.mode);
    raw.append(kEntryClassOffset - 2, '\0');
    raw.push_back(static_cast<char>(e.hardwareClass));
    put32(raw, e.sizeField.value_or(static_cast<uint32_t>(e.data.size())));
    put16(raw, static_cast<uint16_t>(e.name.size()));
    raw += e.name;
    raw += e.data;
  }
  return raw;
}

// compressBound gives room for the worst case and compress2 lowers size to the bytes used; on
// failure the result is empty, which becomes an empty payload part.
std::string deflateData(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    return {};
  out.resize(size);
  return out;
}

std::vector<Part> packageParts(const PackageRecipe& recipe) {
  std::vector<Part> parts;
  if (recipe.sha256) parts.push_back(textPart(part::DigestSelector, {}));
  parts.push_back(textPart(recipe.bundleHeader ? part::BundleHeader : part::Header,
                           headerPartData(recipe.name, recipe.version, recipe.buildTime, recipe.flags)));
  if (recipe.text24) parts.push_back(textPart(part::Text24, *recipe.text24));
  if (recipe.architecture) parts.push_back(textPart(part::Architecture, *recipe.architecture));
  if (recipe.text2) parts.push_back(textPart(part::Text2, *recipe.text2));
  if (recipe.note) parts.push_back(textPart(part::Note, *recipe.note));
  if (recipe.depends) parts.push_back(textPart(part::Depends, recordListData(*recipe.depends)));
  if (recipe.provides) parts.push_back(textPart(part::Provides, recordListData(*recipe.provides)));
  if (recipe.conflicts) parts.push_back(textPart(part::Conflicts, recordListData(*recipe.conflicts)));
  if (recipe.bulkData) parts.push_back(textPart(part::BulkData, *recipe.bulkData));
  // A bundle header gets neither a payload nor a signature part.
  if (recipe.bundleHeader) return parts;
  if (recipe.payload)
    parts.push_back(textPart(part::Payload, deflateData(payloadEntries(*recipe.payload))));
  if (recipe.signature != SignatureKind::None)
    parts.push_back(Part{static_cast<uint16_t>(part::Signature),
                         std::string(signatureSize(recipe.signature), '\0'), std::nullopt,
                         recipe.signature});
  return parts;
}

// The magic argument lets callers write a wrong magic; bundles always use the default.
Container packageContainer(const PackageRecipe& recipe, const Signer& signer, uint32_t magic) {
  Container container;
  container.magic = magic;
  container.parts = packageParts(recipe);
  signContainer(container, signer);
  return container;
}

Container bundleContainer(const PackageRecipe& bundle,
                          const std::optional<std::vector<DependencyRecord>>& memberList,
                          const std::vector<PackageRecipe>& members, const Signer& signer) {
  // A copy, so setting bundleHeader changes neither the caller's recipe nor its members.
  PackageRecipe header = bundle;
  header.bundleHeader = true;
  Container container;
  container.parts = packageParts(header);
  if (memberList) container.parts.push_back(textPart(part::MemberList, recordListData(*memberList)));
  for (const PackageRecipe& member : members) {
    std::vector<Part> parts = packageParts(member);
    container.parts.insert(container.parts.end(), parts.begin(), parts.end());
  }
  // One pass over all parts: each member's header finishes the digest and starts a new check, so
  // each member's signature part gets the digest reached at its own position.
  signContainer(container, signer);
  return container;
}

}  // namespace vpk
