#include "vpk/inspect.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>

#include "package/format.h"
#include "package/header.h"
#include "package/payload.h"
#include "package/reader.h"
#include "package/signature.h"
#include "package/trust.h"
#include "platform/crypto.h"
#include "platform/endian.h"
#include "ui/version.h"

namespace vpk {
namespace {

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
};

bool scanLayout(const std::string& path, Layout& layout, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  struct stat st;
  if (!in.is_open() || stat(path.c_str(), &st) != 0)
    return fail(error, "cannot open " + path + ": " + strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(error, path + " is not a regular file");
  layout.fileSize = static_cast<uint64_t>(st.st_size);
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
      return fail(error, "cannot read " + path);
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
  ContentWalk(const Layout& layout, const TrustKeys& trust, bool secure, std::ostream* out)
      : layout_(layout), trust_(trust), secure_(secure), out_(out) {}

  // Walks the packages of the file; one entry of results per package.
  struct Result {
    std::string label;
    bool accepted = false;
    std::string reason;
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

  void printHeader(const PackageInfo& p) {
    say("  name: ", quoted(p.name));
    say("  version: ", versionText(p.version));
    say("  build time: ", timeText(p.buildTime));
    say("  flags: ", flagsText(p.flags));
    if (!p.auxText24.empty()) say("  text24: ", quoted(p.auxText24));
    say("  architecture: ", quoted(p.architecture));
    if (!p.auxText2.empty()) say("  text2: ", quoted(p.auxText2));
    if (!p.note.empty()) say("  note: ", quoted(p.note));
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
    reader.next();
  }

  void bundleHeader(PackageReader& reader) {
    PackageInfo bundle;
    say("bundle");
    if (!readHeader(bundle, reader, nullptr)) return;
    printHeader(bundle);
    bulkData(reader);
  }

  void memberList(PackageReader& reader) {
    std::vector<DependencyRecord> records;
    if (readRecordList(reader, records)) {
      for (const DependencyRecord& r : records) say("  member list: ", recordText(r));
    } else {
      say("  member list: broken");
    }
    reader.next();
  }

  void package(PackageReader& reader) {
    Result result;
    Package record;
    say("package");
    bool ok = readHeader(record, reader, &result);
    result.label = validPackageName(record.name)
                       ? packageText(record)
                       : quoted(record.name) + "-" + versionText(record.version);
    if (ok) {
      printHeader(record);
      bulkData(reader);
      if (reader.currentType() == part::Payload) {
        // Unread payload bytes still enter the digest on the way to the
        // signature, so only a listing needs to inflate them.
        if (out_ != nullptr) payload(reader);
        reader.next();
      }
      if (reader.currentType() == part::Signature) {
        signature(record, reader, result);
        reader.next();
      } else {
        result.reason = "refused: no signature part";
        say("  signature: none, refused");
      }
    }
    results.push_back(std::move(result));
  }

  void payload(PackageReader& reader) {
    PayloadStream in(reader.rdbuf());
    uint64_t count = 0;
    uint64_t total = 0;
    say("  payload:");
    while (true) {
      uint8_t header[kEntryHeaderSize];
      in.read(reinterpret_cast<char*>(header), sizeof header);
      if (in.gcount() == 0) break;
      if (static_cast<size_t>(in.gcount()) < sizeof header) {
        say("    broken: cut inside the header of entry ", count + 1);
        return;
      }
      uint16_t mode = le::load16(header);
      uint8_t hardwareClass = header[kEntryClassOffset];
      uint32_t size = le::load32(header + kEntryDataSizeOffset);
      std::string name(le::load16(header + kEntryNameLengthOffset), '\0');
      in.read(name.data(), static_cast<std::streamsize>(name.size()));
      if (static_cast<size_t>(in.gcount()) < name.size()) {
        say("    broken: cut inside the name of entry ", count + 1);
        return;
      }
      char line[64];
      std::snprintf(line, sizeof line, "    %s %-3s %10u ", modeText(mode).c_str(),
                    classText(hardwareClass).c_str(), size);
      say(line, validEntryName(name) ? name : quoted(name) + " (cannot be installed)");
      in.ignore(size);
      if (static_cast<uint64_t>(in.gcount()) < size) {
        say("    broken: cut inside the data of entry ", count + 1);
        return;
      }
      ++count;
      total += size;
    }
    say("    ", count, count == 1 ? " entry, " : " entries, ", total, " bytes");
  }

  void signature(Package& record, PackageReader& reader, Result& result) {
    SignatureFacts facts;
    facts.size = reader.remaining();
    auto found = layout_.signatures.find(reader.position());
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
    const char* kind = facts.size >= kFullSignatureSize   ? " (legacy + EdDSA)"
                       : facts.size >= kLegacySignatureSize ? " (legacy)"
                                                            : "";
    say("  signature: ", facts.size, " bytes", kind, ", ", result.reason);
  }

  const Layout& layout_;
  const TrustKeys& trust_;
  bool secure_;
  std::ostream* out_;
};

const char* magicName(uint32_t magic) {
  if (magic == kPackageMagic) return "package";
  if (magic == kUnrecordedMagic) return "unrecorded package";
  return "not a package file";
}

bool isPackageMagic(uint32_t magic) { return magic == kPackageMagic || magic == kUnrecordedMagic; }

}  // namespace

bool inspectFile(const std::string& path, const TrustKeys& trust, std::ostream& out,
                 std::string* error) {
  Layout layout;
  if (!scanLayout(path, layout, error)) return false;
  if (!layout.haveHeader || !isPackageMagic(layout.magic))
    return fail(error, path + " is not a package file");
  out << "file: " << path << ", " << layout.fileSize << " bytes\n";
  out << "magic: " << hex32(layout.magic) << " (" << magicName(layout.magic) << ")\n";
  out << "length: " << layout.lengthField;
  if (uint64_t{layout.lengthField} + kFileHeaderSize != layout.fileSize)
    out << " (the file holds " << layout.fileSize - kFileHeaderSize << ": broken)";
  out << "\nparts (offset, type, size):\n";
  char line[96];
  for (const PartInfo& p : layout.parts) {
    std::snprintf(line, sizeof line, "  %10llu %5u %10u  %s\n",
                  static_cast<unsigned long long>(p.offset), p.type, p.size, partName(p.type));
    out << line;
  }
  if (layout.cut) out << "  the last part runs past the end of the file\n";
  if (layout.trailing != 0) out << "  " << layout.trailing << " bytes after the last part\n";

  std::ifstream in(path, std::ios::binary);
  PackageReader reader(in, true);
  for (int32_t type : {part::Header, part::BundleHeader, part::Text24, part::Architecture,
                       part::Text2, part::Note, part::Depends, part::Provides, part::Conflicts,
                       part::BulkData, part::MemberList, part::Payload, part::Signature})
    reader.addWanted(static_cast<uint32_t>(type));
  ContentWalk walk(layout, trust, false, &out);
  walk.run(reader);
  return true;
}

VerifyResult verifyFile(const std::string& path, const TrustKeys& trust, bool secure,
                        std::ostream& out, std::string* error) {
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
  ContentWalk walk(layout, trust, secure, nullptr);
  walk.run(reader);
  if (walk.results.empty()) {
    out << path << ": no package in the file\n";
    return VerifyResult::Refused;
  }
  bool all = true;
  for (const ContentWalk::Result& r : walk.results) {
    out << r.label << ": " << r.reason << '\n';
    all = all && r.accepted;
  }
  return all ? VerifyResult::Accepted : VerifyResult::Refused;
}

}  // namespace vpk
