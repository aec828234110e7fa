#include "vpk/inspect.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>

#include "model/version.h"
#include "package/format.h"
#include "package/header.h"
#include "package/payload.h"
#include "package/reader.h"
#include "package/signature.h"
#include "package/trust.h"
#include "platform/crypto.h"
#include "platform/endian.h"
#include "vpk/signed_parts.h"

namespace vpk {
namespace {

using Json = nlohmann::ordered_json;

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// The file as a plain sequence of parts, read without the package reader so
// that every part shows, wanted by some reader or not.
struct PartInfo {
  uint64_t offset = 0;  // of the part header
  uint16_t type = 0;
  uint32_t size = 0;
};

struct Layout {
  uint64_t fileSize = 0;
  bool haveHeader = false;
  uint32_t magic = 0;
  uint32_t lengthField = 0;
  std::vector<PartInfo> parts;
  // The bytes a check reads of each signature part, by the file offset of
  // its data.
  std::map<uint64_t, std::string> signatures;
  uint64_t trailing = 0;                // a fragment too short for a part header
  bool cut = false;                     // the last part's data run past the end
  std::string path;

  // The file is shorter than its header says.
  bool cutShort() const { return haveHeader && fileSize < uint64_t{lengthField} + kFileHeaderSize; }
  std::string cutText() const {
    return "cut: " + std::to_string(fileSize) + " of " + std::to_string(uint64_t{lengthField} + kFileHeaderSize) +
           " bytes";
  }
};

bool scanLayout(const std::string& path, Layout& layout, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  struct stat st;
  if (!in.is_open() || stat(path.c_str(), &st) != 0)
    return fail(error, "cannot open " + path + ": " + strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(error, path + " is not a regular file");
  layout.fileSize = static_cast<uint64_t>(st.st_size);
  layout.path = path;
  uint8_t header[kFileHeaderSize];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return true;
  layout.haveHeader = true;
  layout.magic = le::load32(header);
  layout.lengthField = le::load32(header + 4);
  uint64_t position = kFileHeaderSize;
  while (true) {
    if (layout.fileSize - position < kPartHeaderSize) {
      layout.trailing = layout.fileSize - position;
      return true;
    }
    uint8_t partHeader[kPartHeaderSize];
    in.seekg(static_cast<std::streamoff>(position));
    if (!in.read(reinterpret_cast<char*>(partHeader), sizeof partHeader))
      return fail(error, "cannot read " + path + ": " + strerror(errno));
    PartInfo p{position, le::load16(partHeader), le::load32(partHeader + 2)};
    layout.parts.push_back(p);
    position += kPartHeaderSize;
    if (p.size > layout.fileSize - position) {
      layout.cut = true;
      return true;
    }
    if (p.type == part::Signature) {
      std::string bytes(std::min<size_t>(p.size, kFullSignatureSize), '\0');
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      layout.signatures[position] = std::move(bytes);
    }
    position += p.size;
  }
}

const char* partName(uint16_t type) {
  switch (type) {
    case part::Header: return "header";
    case part::Text2: return "text 2";
    case part::Depends: return "depends";
    case part::Payload: return "payload";
    case part::Signature: return "signature";
    case part::Architecture: return "architecture";
    case part::Conflicts: return "conflicts";
    case part::BundleHeader: return "bundle header";
    case part::Provides: return "provides";
    case part::MemberList: return "bundle member list";
    case part::BulkData: return "bulk data";
    case part::Note: return "note";
    case part::Text24: return "text 24";
    case part::DigestSelector: return "digest selector";
    default: return "(not read)";
  }
}

// A text as it stands, quoted, with every byte that is not printable ASCII
// written as an escape.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    }
  }
  return out + "\"";
}

std::string hex(const uint8_t* bytes, size_t size) {
  std::string out;
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    out += digits;
  }
  return out;
}

std::string hex32(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Build times run to 2106: 32-bit targets are built with _TIME_BITS=64.
static_assert(sizeof(time_t) >= 8, "time_t cannot hold every build time");

std::string timeText(uint32_t seconds) {
  time_t t = seconds;
  std::tm tm{};
  char text[32] = "?";
  if (gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(text) + " UTC (" + std::to_string(seconds) + ")";
}

std::string flagsText(uint32_t flags) {
  std::string out = hex32(flags);
  std::string words;
  if (flags & PackageInfo::kBootImageFlag) words += " boot-image";
  if (flags & PackageInfo::kNoMetadataFlag) words += " no-metadata";
  if (!words.empty()) out += " (" + words.substr(1) + ")";
  return out;
}

// A record in the form a description writes it.
std::string recordText(const DependencyRecord& r) {
  std::string out = r.name;
  if (r.minVersion != 0 && r.minVersion == r.maxVersion) {
    out += std::string(" = ") + versionText(r.minVersion);
  } else {
    if (r.minVersion != 0) out += std::string(" >= ") + versionText(r.minVersion);
    if (r.maxVersion != 0) out += std::string(" <= ") + versionText(r.maxVersion);
  }
  if (r.priority != 0) out += " priority " + std::to_string(r.priority);
  return out;
}

Json recordJson(const DependencyRecord& r) {
  Json out = {{"name", r.name}};
  out["min"] = r.minVersion != 0 ? Json(versionText(r.minVersion)) : Json();
  out["max"] = r.maxVersion != 0 ? Json(versionText(r.maxVersion)) : Json();
  out["priority"] = r.priority;
  return out;
}

Json recordsJson(const std::vector<DependencyRecord>& records) {
  Json out = Json::array();
  for (const DependencyRecord& r : records) out.push_back(recordJson(r));
  return out;
}

std::string modeText(uint16_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%06o", mode);
  return text;
}

std::string classText(uint8_t hardwareClass) {
  return hardwareClass == 0 ? "any" : std::to_string(hardwareClass);
}

// What a signature check found, and how to say it.
struct SignatureFacts {
  size_t size = 0;
  bool eddsaPresent = false;
  bool eddsaValid = false;
  bool legacyValid = false;
  bool legacyAllowed = false;
};

std::string explain(const SignatureFacts& f, bool accepted, bool secure, uint32_t version) {
  if (f.size < kLegacySignatureSize)
    return "refused: the signature part holds only " + std::to_string(f.size) + " bytes";
  std::string eddsa = f.eddsaPresent ? std::string("EdDSA signature ") +
                                           (f.eddsaValid ? "valid" : "invalid") + ", "
                                     : "";
  std::string legacy = std::string("legacy signature ") + (f.legacyValid ? "valid" : "invalid");
  std::string verdict = accepted ? "accepted" : "refused";
  if (f.eddsaValid) return verdict + ": EdDSA signature valid";
  if (f.legacyValid && !f.legacyAllowed)
    legacy += secure ? " but not accepted on a secure system"
                     : std::string(" but not accepted for version ") + versionText(version);
  return verdict + ": " + eddsa + legacy;
}

class ContentWalk {
 public:
  // out: the text description; json: the same as data (packages in file
  // order, a bundle's members inside it). Either may be null.
  ContentWalk(const Layout& layout, const TrustKeys& trust, bool secure, std::ostream* out,
              Json* json = nullptr, std::string trustName = "the trust")
      : layout_(layout), trust_(trust), trustName_(std::move(trustName)), secure_(secure), out_(out),
        json_(json) {}

  // Walks the packages of the file; one entry of results per package.
  struct Result {
    std::string label;
    std::string name;
    uint32_t version = 0;
    bool accepted = false;
    std::string reason;  // "accepted: ..." or "refused: ..."
    std::string keyId;   // of the signing key, as its signature part names it; empty if it does not
    bool signatureWhole = false;  // the signature part lies whole in the file
  };
  std::vector<Result> results;

  void run(PackageReader& reader) {
    reader.next();
    while (reader.currentType() != -1) {
      switch (reader.currentType()) {
        case part::BundleHeader: bundleHeader(reader); break;
        case part::MemberList: memberList(reader); break;
        case part::Header: package(reader); break;
        default: reader.next(); break;
      }
    }
  }

 private:
  template <typename... T>
  void say(const T&... parts) {
    if (out_ == nullptr) return;
    ((*out_) << ... << parts);
    *out_ << '\n';
  }

  // The JSON object of the package or bundle being walked.
  Json* current() {
    if (json_ == nullptr) return nullptr;
    Json& top = (*json_)["packages"];
    if (top.empty()) return nullptr;
    Json& last = top.back();
    if (last["kind"] == "bundle" && inBundle_ && last.contains("members") && !last["members"].empty())
      return &last["members"].back();
    return &last;
  }

  void open(const char* kind) {
    if (json_ == nullptr) return;
    Json entry = {{"kind", kind}};
    Json& top = (*json_)["packages"];
    if (std::string(kind) == "bundle") {
      inBundle_ = true;
      top.push_back(std::move(entry));
    } else if (inBundle_ && !top.empty() && top.back()["kind"] == "bundle") {
      top.back()["members"].push_back(std::move(entry));
    } else {
      top.push_back(std::move(entry));
    }
  }

  void headerJson(const PackageInfo& p) {
    Json* j = current();
    if (j == nullptr) return;
    (*j)["name"] = p.name;
    (*j)["version"] = versionText(p.version);
    (*j)["version_code"] = p.version;
    (*j)["build_time"] = p.buildTime;
    (*j)["flags"] = p.flags;
    (*j)["boot_image"] = (p.flags & PackageInfo::kBootImageFlag) != 0;
    (*j)["no_metadata"] = (p.flags & PackageInfo::kNoMetadataFlag) != 0;
    (*j)["architecture"] = p.architecture;
    (*j)["note"] = p.note;
    (*j)["text24"] = p.auxText24;
    (*j)["text2"] = p.auxText2;
    (*j)["depends"] = recordsJson(p.depends);
    (*j)["provides"] = recordsJson(p.provides);
    (*j)["conflicts"] = recordsJson(p.conflicts);
    (*j)["image_only"] = false;
  }

  void printHeader(const PackageInfo& p) {
    headerJson(p);
    say("  name: ", vpk::quoted(p.name));
    say("  version: ", versionText(p.version));
    say("  build time: ", timeText(p.buildTime));
    say("  flags: ", flagsText(p.flags));
    if (!p.auxText24.empty()) say("  text24: ", vpk::quoted(p.auxText24));
    say("  architecture: ", vpk::quoted(p.architecture));
    if (!p.auxText2.empty()) say("  text2: ", vpk::quoted(p.auxText2));
    if (!p.note.empty()) say("  note: ", vpk::quoted(p.note));
    for (const DependencyRecord& r : p.depends) say("  depends: ", recordText(r));
    for (const DependencyRecord& r : p.provides) say("  provides: ", recordText(r));
    for (const DependencyRecord& r : p.conflicts) say("  conflicts: ", recordText(r));
  }

  // Reads a header; false, with the damage reported, when it cannot be read.
  bool readHeader(PackageInfo& record, PackageReader& reader, Result* result) {
    HeaderStatus status = readPackageHeader(record, reader);
    if (status) return true;
    std::string why = status.badName() ? "a name in its header cannot be used"
                                       : "its header is cut short";
    say("  broken: ", why);
    if (Json* j = current()) (*j)["broken"] = why;
    if (result) result->reason = "refused: " + why;
    // Go on at the next package, if there is one.
    while (reader.next() != -1 && reader.currentType() != part::Header &&
           reader.currentType() != part::BundleHeader) {
    }
    return false;
  }

  void bulkData(PackageReader& reader) {
    if (reader.currentType() != part::BulkData) return;
    say("  image only: bulk data of ", reader.remaining(), " bytes");
    if (Json* j = current()) {
      (*j)["image_only"] = true;
      (*j)["bulk_data_size"] = reader.remaining();
    }
    reader.next();
  }

  void bundleHeader(PackageReader& reader) {
    PackageInfo bundle;
    say("bundle");
    open("bundle");
    if (!readHeader(bundle, reader, nullptr)) return;
    printHeader(bundle);
    bulkData(reader);
  }

  void memberList(PackageReader& reader) {
    std::vector<DependencyRecord> records;
    Json* j = inBundle_ && json_ != nullptr && !(*json_)["packages"].empty()
                  ? &(*json_)["packages"].back()
                  : nullptr;
    if (readRecordList(reader, records)) {
      for (const DependencyRecord& r : records) say("  member list: ", recordText(r));
      if (j != nullptr) (*j)["member_list"] = recordsJson(records);
    } else {
      say("  member list: broken");
      if (j != nullptr) (*j)["member_list"] = "broken";
    }
    reader.next();
  }

  void package(PackageReader& reader) {
    Result result;
    Package record;
    say("package");
    open("package");
    bool ok = readHeader(record, reader, &result);
    result.name = record.name;
    result.version = record.version;
    result.label = validPackageName(record.name)
                       ? packageText(record)
                       : vpk::quoted(record.name) + "-" + versionText(record.version);
    if (ok) {
      printHeader(record);
      bulkData(reader);
      if (reader.currentType() == part::Payload) {
        // Unread payload bytes still enter the digest on the way to the
        // signature, so only a listing needs to inflate them.
        if (out_ != nullptr || json_ != nullptr) payload(reader);
        reader.next();
      }
      if (reader.currentType() == part::Signature) {
        signature(record, reader, result);
        reader.next();
      } else {
        result.reason = "refused: no signature part";
        say("  signature: none, refused");
        if (Json* j = current())
          (*j)["signature"] = {{"size", 0}, {"accepted", false}, {"reason", "no signature part"}};
      }
    }
    // What the end of a cut file took away is what refuses the package.
    if (!result.accepted && !result.signatureWhole && layout_.cutShort())
      result.reason = "refused: " + layout_.cutText();
    results.push_back(std::move(result));
  }

  void payload(PackageReader& reader) {
    // A part without bytes is an empty payload, as the installer takes it.
    const bool emptyPart = reader.remaining() == 0;
    PayloadStream in(reader.rdbuf());
    uint64_t count = 0;
    uint64_t total = 0;
    say("  payload:");
    Json entries = Json::array();
    Json* j = current();
    auto broken = [&](const std::string& why) {
      say("    broken: ", why);
      if (j != nullptr) (*j)["payload"] = {{"entries", entries}, {"broken", why}};
    };
    while (true) {
      uint8_t header[kEntryHeaderSize];
      in.read(reinterpret_cast<char*>(header), sizeof header);
      if (in.gcount() == 0 && in.damaged() && !emptyPart) {
        say("    broken: the zlib stream is damaged after entry ", count);
        return;
      }
      if (in.gcount() == 0) break;
      if (static_cast<size_t>(in.gcount()) < sizeof header) {
        broken("cut inside the header of entry " + std::to_string(count + 1));
        return;
      }
      uint16_t mode = le::load16(header);
      uint8_t hardwareClass = header[kEntryClassOffset];
      uint32_t size = le::load32(header + kEntryDataSizeOffset);
      std::string name(le::load16(header + kEntryNameLengthOffset), '\0');
      in.read(name.data(), static_cast<std::streamsize>(name.size()));
      if (static_cast<size_t>(in.gcount()) < name.size()) {
        broken("cut inside the name of entry " + std::to_string(count + 1));
        return;
      }
      char line[64];
      std::snprintf(line, sizeof line, "    %s %-3s %10u ", modeText(mode).c_str(),
                    classText(hardwareClass).c_str(), size);
      say(line, validEntryName(name) ? name : vpk::quoted(name) + " (cannot be installed)");
      entries.push_back({{"mode", modeText(mode)},
                         {"hardware_class", hardwareClass},
                         {"size", size},
                         {"path", name},
                         {"installable", validEntryName(name)}});
      in.ignore(size);
      if (static_cast<uint64_t>(in.gcount()) < size) {
        broken("cut inside the data of entry " + std::to_string(count + 1));
        return;
      }
      ++count;
      total += size;
    }
    say("    ", count, count == 1 ? " entry, " : " entries, ", total, " bytes");
    if (j != nullptr) (*j)["payload"] = {{"entries", entries}, {"count", count}, {"bytes", total}};
  }

  void signature(Package& record, PackageReader& reader, Result& result) {
    SignatureFacts facts;
    facts.size = reader.remaining();
    const uint64_t at = reader.position();
    auto found = layout_.signatures.find(at);
    result.accepted = verifyPackageSignatureWith(trust_, secure_, record, reader);
    if (reader.digestIsSha256())
      say("  digest: sha256 ", hex(reader.digest(), 32));
    else
      say("  digest: sha1 ", hex(reader.digest(), 20));
    const std::string* bytes = found != layout_.signatures.end() ? &found->second : nullptr;
    if (bytes != nullptr && bytes->size() >= kLegacySignatureSize) {
      auto sig = reinterpret_cast<const uint8_t*>(bytes->data());
      facts.legacyValid = verifyLegacySignature(trust_, reader.digest(), sig);
      facts.legacyAllowed = legacySignatureAllowed(record.name, record.version, secure_);
      if (bytes->size() >= kFullSignatureSize) {
        facts.eddsaPresent = true;
        facts.eddsaValid = eddsa::verify(trust_.eddsaPublic, 32, reader.digest(), 32,
                                         sig + kLegacySignatureSize, 64);
      }
    }
    result.reason = explain(facts, result.accepted, secure_, record.version);
    result.signatureWhole = bytes != nullptr;
    if (bytes != nullptr && bytes->size() >= kSignedPartsSize) {
      SignedParts signedParts = readSignedParts(reinterpret_cast<const uint8_t*>(bytes->data()));
      if (signedParts.present) result.keyId = keyIdText(signedParts.keyId);
      if (!result.accepted && !facts.eddsaValid && !facts.legacyValid && signedParts.present &&
          facts.size >= kLegacySignatureSize)
        result.reason = "refused: " + whyInvalid(signedParts, at);
    }
    const char* kind = facts.size >= kFullSignatureSize   ? " (legacy + EdDSA)"
                       : facts.size >= kLegacySignatureSize ? " (legacy)"
                                                            : "";
    say("  signature: ", facts.size, " bytes", kind, ", ", result.reason);
    if (Json* j = current()) {
      (*j)["digest"] = {{"algorithm", reader.digestIsSha256() ? "sha256" : "sha1"},
                        {"hex", hex(reader.digest(), reader.digestIsSha256() ? 32 : 20)}};
      (*j)["signature"] = {{"size", facts.size},
                           {"legacy", facts.size >= kLegacySignatureSize},
                           {"eddsa", facts.size >= kFullSignatureSize},
                           {"accepted", result.accepted},
                           {"reason", result.reason.substr(result.reason.find(": ") + 2)}};
    }
  }

  // Why a signature that names its key and the parts it signs is invalid:
  // another key signed it, or the parts (or the signature) changed since.
  std::string whyInvalid(const SignedParts& signedParts, uint64_t signatureData) const {
    if (signedParts.keyId != keyIdOf(trust_))
      return "not signed by a key in " + trustName_ + " (signed by key ID " + keyIdText(signedParts.keyId) + ")";
    // The parts of this package: from its header part to its signature part.
    auto signaturePart = std::lower_bound(
        layout_.parts.begin(), layout_.parts.end(), signatureData - kPartHeaderSize,
        [](const PartInfo& p, uint64_t offset) { return p.offset < offset; });
    if (signaturePart == layout_.parts.end() || signaturePart->offset + kPartHeaderSize != signatureData)
      return "damaged";
    const size_t last = static_cast<size_t>(signaturePart - layout_.parts.begin());
    size_t first = last;
    while (first > 0 && layout_.parts[first].type != part::Header) --first;
    PartCheck check;
    std::ifstream in(layout_.path, std::ios::binary);
    std::string chunk(65536, '\0');
    for (size_t i = first; i <= last && in; ++i) {
      uint64_t left = kPartHeaderSize + (i == last ? 0 : uint64_t{layout_.parts[i].size});
      in.seekg(static_cast<std::streamoff>(layout_.parts[i].offset));
      while (left > 0 && in) {
        uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(left, chunk.size()));
        in.read(chunk.data(), step);
        check.feed(chunk.data(), static_cast<size_t>(in.gcount()));
        left -= step;
      }
      check.endPart();
    }
    if (!in) return "damaged";
    int64_t changed = changedPart(signedParts, check);
    auto named = [&](size_t index) {
      const PartInfo& p = layout_.parts[index];
      return "part " + std::to_string(index + 1) + " (" + partName(p.type) + " at offset " +
             std::to_string(p.offset) + ")";
    };
    if (changed == 0) return "damaged: the signature itself, in " + named(last);
    if (changed < 0) {
      if (signedParts.count != check.count())
        return "damaged: " + std::to_string(check.count()) + " parts where " +
               std::to_string(signedParts.count) + " were signed";
      return "damaged: digest mismatch in more than one part";
    }
    size_t index = first + static_cast<size_t>(changed) - 1;
    if (index > last) return "damaged: digest mismatch in more than one part";
    return "damaged: digest mismatch in " + named(index);
  }

  const Layout& layout_;
  const TrustKeys& trust_;
  std::string trustName_;
  bool secure_;
  std::ostream* out_;
  Json* json_;
  bool inBundle_ = false;
};

const char* magicName(uint32_t magic) {
  if (magic == kPackageMagic) return "package";
  if (magic == kUnrecordedMagic) return "unrecorded package";
  return "not a package file";
}

bool isPackageMagic(uint32_t magic) { return magic == kPackageMagic || magic == kUnrecordedMagic; }

}  // namespace

namespace {

PackageReader& wantEveryPart(PackageReader& reader) {
  for (int32_t type : {part::Header, part::BundleHeader, part::Text24, part::Architecture,
                       part::Text2, part::Note, part::Depends, part::Provides, part::Conflicts,
                       part::BulkData, part::MemberList, part::Payload, part::Signature})
    reader.addWanted(static_cast<uint32_t>(type));
  return reader;
}

// Text that may hold any bytes, as JSON: bytes that are not UTF-8 become
// U+FFFD.
void writeJson(const Json& json, std::ostream& out) {
  out << json.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace

bool inspectFile(const std::string& path, const TrustKeys& trust, std::ostream& out,
                 std::string* error, Format format) {
  Layout layout;
  if (!scanLayout(path, layout, error)) return false;
  if (!layout.haveHeader || !isPackageMagic(layout.magic))
    return fail(error, path + " is not a package file");
  bool lengthMatches = uint64_t{layout.lengthField} + kFileHeaderSize == layout.fileSize;
  std::ifstream in(path, std::ios::binary);
  PackageReader reader(in, true);
  wantEveryPart(reader);
  if (format == Format::Json) {
    Json json = {{"file", path},
                 {"size", layout.fileSize},
                 {"magic", hex32(layout.magic)},
                 {"kind", magicName(layout.magic)},
                 {"length", layout.lengthField},
                 {"length_matches", lengthMatches}};
    Json parts = Json::array();
    for (const PartInfo& p : layout.parts)
      parts.push_back({{"offset", p.offset}, {"type", p.type}, {"size", p.size}, {"name", partName(p.type)}});
    json["parts"] = std::move(parts);
    json["cut"] = layout.cut;
    json["trailing_bytes"] = layout.trailing;
    json["packages"] = Json::array();
    ContentWalk walk(layout, trust, false, nullptr, &json);
    walk.run(reader);
    writeJson(json, out);
    return true;
  }
  out << "file: " << path << ", " << layout.fileSize << " bytes\n";
  out << "magic: " << hex32(layout.magic) << " (" << magicName(layout.magic) << ")\n";
  out << "length: " << layout.lengthField;
  if (!lengthMatches) out << " (the file holds " << layout.fileSize - kFileHeaderSize << ": broken)";
  out << "\nparts (offset, type, size):\n";
  char line[96];
  for (const PartInfo& p : layout.parts) {
    std::snprintf(line, sizeof line, "  %10llu %5u %10u  %s\n",
                  static_cast<unsigned long long>(p.offset), p.type, p.size, partName(p.type));
    out << line;
  }
  if (layout.cut) out << "  the last part runs past the end of the file\n";
  if (layout.trailing != 0) out << "  " << layout.trailing << " bytes after the last part\n";

  ContentWalk walk(layout, trust, false, &out);
  walk.run(reader);
  return true;
}

VerifyResult verifyFile(const std::string& path, const TrustKeys& trust, const std::string& trustName,
                        bool secure, std::ostream& out, std::string* error, Format format) {
  Layout layout;
  if (!scanLayout(path, layout, error)) return VerifyResult::Unreadable;
  if (!layout.haveHeader || !isPackageMagic(layout.magic)) {
    fail(error, path + " is not a package file");
    return VerifyResult::Unreadable;
  }
  std::ifstream in(path, std::ios::binary);
  PackageReader reader(in, true);
  // The installer's reader, so that the same parts are seen.
  for (int32_t type : {part::Header, part::BundleHeader, part::MemberList, part::Architecture,
                       part::Depends, part::Provides, part::Conflicts, part::BulkData,
                       part::Payload, part::Signature})
    reader.addWanted(static_cast<uint32_t>(type));
  ContentWalk walk(layout, trust, secure, nullptr, nullptr, trustName);
  walk.run(reader);
  bool all = !walk.results.empty();
  for (const ContentWalk::Result& r : walk.results) all = all && r.accepted;
  if (format == Format::Json) {
    Json packages = Json::array();
    for (const ContentWalk::Result& r : walk.results) {
      packages.push_back({{"name", r.name},
                          {"version", versionText(r.version)},
                          {"accepted", r.accepted},
                          {"reason", r.reason.substr(r.reason.find(": ") + 2)},
                          {"key_id", r.keyId.empty() ? Json() : Json(r.keyId)}});
    }
    writeJson({{"file", path}, {"secure", secure}, {"accepted", all}, {"packages", packages}}, out);
  } else if (walk.results.empty()) {
    out << path << ": no package in the file\n";
  } else {
    for (const ContentWalk::Result& r : walk.results) out << r.label << ": " << r.reason << '\n';
  }
  return all ? VerifyResult::Accepted : VerifyResult::Refused;
}

}  // namespace vpk
