/*
 * Describes package files for the inspect and verify commands. openPackageFile opens the file once
 * and reads its file header into a Layout, and scanParts walks the raw part headers without the
 * package reader, recording each part's offset and size. ContentWalk then reads the packages
 * through a PackageReader on the same descriptor, printing text, JSON, or nothing, and keeps one
 * Result per package with the signature verdict and reason. inspectFile shows everything with the
 * check of a system that is not secure, while verifyFile uses the installer's set of wanted parts
 * and prints only verdicts. Both call scanParts before the walk, because whyInvalid and the cut
 * checks rely on the scanned part list.
 */
#include "vpk/inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

#include "model/version.h"
#include "package/format.h"
#include "package/header.h"
#include "package/payload.h"
#include "package/reader.h"
#include "package/signature.h"
#include "package/trust.h"
#include "platform/crypto.h"
#include "platform/endian.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "vpk/json_writer.h"
#include "vpk/payload_budget.h"
#include "vpk/signed_parts.h"

namespace vpk {
namespace {

// Stores the message only when error is non-null and always returns false, so a caller can return
// it directly.
bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// The file as a plain sequence of parts, read without the package reader so
// that every part shows, wanted by some reader or not. Each part is handed
// on as it is found; only its place is kept.
struct PartInfo {
  uint64_t offset = 0;  // of the part header
  uint16_t type = 0;
  uint32_t size = 0;
};

// Filled in two steps: openPackageFile sets the size and file header fields, then scanParts adds
// parts, trailing and cut.
struct Layout {
  uint64_t fileSize = 0;
  bool haveHeader = false;
  uint32_t magic = 0;
  uint32_t lengthField = 0;
  std::vector<PartInfo> parts;
  uint64_t trailing = 0;  // a fragment too short for a part header
  bool cut = false;       // the last part's data run past the end

  // The file is shorter than its header says.
  bool cutShort() const { return haveHeader && fileSize < uint64_t{lengthField} + kFileHeaderSize; }
  std::string cutText() const {
    return "cut: " + std::to_string(fileSize) + " of " + std::to_string(uint64_t{lengthField} + kFileHeaderSize) +
           " bytes";
  }
};

// Up to size bytes of the file at offset; fewer at its end.
std::string readAt(int fd, uint64_t offset, size_t size) {
  // pread leaves the descriptor's offset alone, so these reads do not move the position the
  // package reader uses. An error or the end stops early, and the result is shortened to what was
  // read.
  std::string bytes(size, '\0');
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

// The file of a path, opened once: every read of it goes through this
// descriptor.
bool openPackageFile(const std::string& path, Fd& fd, Layout& layout, std::string* error) {
  // openNamedFile's EINVAL is reported as a file that is not regular; any other errno is reported
  // as a failure to open.
  fd = openNamedFile(path);
  if (!fd) {
    if (errno == EINVAL) return fail(error, path + " is not a regular file");
    return fail(error, "cannot open " + path + ": " + strerror(errno));
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return fail(error, "cannot open " + path + ": " + strerror(errno));
  layout.fileSize = static_cast<uint64_t>(st.st_size);
  std::string header = readAt(fd.get(), 0, kFileHeaderSize);
  // A file shorter than the header is not an error here; haveHeader stays false and callers refuse
  // it as no package file.
  if (header.size() < kFileHeaderSize) return true;
  layout.haveHeader = true;
  const auto* bytes = reinterpret_cast<const uint8_t*>(header.data());
  layout.magic = le::load32(bytes);
  layout.lengthField = le::load32(bytes + 4);
  return true;
}

// Walks the parts after the file header, handing each to onPart.
void scanParts(int fd, Layout& layout, const std::function<void(const PartInfo&)>& onPart = {}) {
  // Callers check haveHeader first, so fileSize is at least the header size and the subtraction
  // below cannot wrap.
  uint64_t position = kFileHeaderSize;
  while (true) {
    // Fewer bytes left than a part header counts as trailing bytes, not as a part.
    if (layout.fileSize - position < kPartHeaderSize) {
      layout.trailing = layout.fileSize - position;
      return;
    }
    std::string header = readAt(fd, position, kPartHeaderSize);
    // A short read stops the walk and counts what was read as trailing bytes.
    if (header.size() < kPartHeaderSize) {
      layout.trailing = header.size();
      return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(header.data());
    PartInfo p{position, le::load16(bytes), le::load32(bytes + 2)};
    layout.parts.push_back(p);
    // A part is recorded and handed on before its data is checked, so a last part that runs past
    // the end still shows.
    if (onPart) onPart(p);
    position += kPartHeaderSize;
    // Data longer than what is left sets cut and ends the walk.
    if (p.size > layout.fileSize - position) {
      layout.cut = true;
      return;
    }
    position += p.size;
  }
}

// Names the part types the readers here ask for; any other type shows as "(not read)".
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
  // A quote or backslash gets a backslash, and every byte outside 0x20 to 0x7E becomes \xNN: a tab
  // gives \x09 and byte 0xff gives \xff.
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      // Four characters of escape plus the terminating NUL.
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
  // "0x" plus eight digits plus NUL is 11 bytes.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Build times run to 2106: 32-bit targets are built with _TIME_BITS=64.
static_assert(sizeof(time_t) >= 8, "time_t cannot hold every build time");

// The raw seconds follow the date: 0 gives "1970-01-01 00:00:00 UTC (0)". A failed gmtime_r leaves
// "?" before the seconds.
std::string timeText(uint32_t seconds) {
  time_t t = seconds;
  std::tm tm{};
  char text[32] = "?";
  if (gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(text) + " UTC (" + std::to_string(seconds) + ")";
}

// With both flags set the text reads "(boot-image no-metadata)" after the hex; substr(1) drops the
// leading space of the first word.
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
  // Equal nonzero bounds print as "= v"; otherwise each nonzero bound adds ">= v" or "<= v". A
  // zero priority is omitted.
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
  // A zero bound is written as JSON null.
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

// Six octal digits, zero-padded: mode 0100644 prints as "100644".
std::string modeText(uint16_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%06o", mode);
  return text;
}

// Class 0 matches any hardware and prints as "any".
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

// A part too short for a legacy signature is reported by size alone. A valid EdDSA signature makes
// the short reason, whatever the legacy one is; otherwise the reason names the EdDSA result when
// one is present, then the legacy result, adding why a valid legacy signature was not allowed.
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

// Walks the packages of a file in order, keeping a JSON nesting state: a bundle object stays open,
// with a members array once a member appears, until the next bundle header or the end of the walk.
class ContentWalk {
 public:
  // out: the text description; json: the same as data, written as it goes
  // (packages in file order, a bundle's members inside it). Either may be
  // null. fd: the file, for the bytes of its signature parts; layout: its
  // parts, scanned.
  ContentWalk(int fd, const Layout& layout, const TrustKeys& trust, bool secure, std::ostream* out,
              JsonWriter* json = nullptr, std::string trustName = "the trust")
      : fd_(fd), layout_(layout), trust_(trust), trustName_(std::move(trustName)), secure_(secure),
        out_(out), json_(json) {}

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

  // Parts outside a package are skipped, and closeBundle at the end closes a bundle still open in
  // the JSON.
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
    closeBundle();
  }

 private:
  // A fold expression streams every argument, then a newline; nothing is written when there is no
  // text output.
  template <typename... T>
  void say(const T&... parts) {
    if (out_ == nullptr) return;
    ((*out_) << ... << parts);
    *out_ << '\n';
  }

  void field(const std::string& name, const Json& value) {
    if (json_ != nullptr) json_->field(name, value);
  }

  // The object of a package or bundle, in the packages array or, once a
  // bundle was met, among its members.
  void open(const char* kind) {
    if (json_ == nullptr) return;
    if (bundleOpen_ && std::string(kind) != "bundle" && !membersOpen_) {
      json_->key("members");
      json_->beginArray();
      membersOpen_ = true;
    }
    json_->beginObject();
    json_->field("kind", kind);
  }
  void close() {
    if (json_ != nullptr) json_->end();
  }
  // Closes the members array, if one was opened, then the bundle object, and clears the state for
  // the next bundle.
  void closeBundle() {
    if (json_ == nullptr || !bundleOpen_) return;
    if (membersOpen_) json_->end();
    json_->end();
    bundleOpen_ = membersOpen_ = false;
  }

  void headerJson(const PackageInfo& p) {
    if (json_ == nullptr) return;
    field("name", p.name);
    field("version", versionText(p.version));
    field("version_code", p.version);
    field("build_time", p.buildTime);
    field("flags", p.flags);
    field("boot_image", (p.flags & PackageInfo::kBootImageFlag) != 0);
    field("no_metadata", (p.flags & PackageInfo::kNoMetadataFlag) != 0);
    field("architecture", p.architecture);
    field("note", p.note);
    field("text24", p.auxText24);
    field("text2", p.auxText2);
    field("depends", recordsJson(p.depends));
    field("provides", recordsJson(p.provides));
    field("conflicts", recordsJson(p.conflicts));
    field("image_only", p.imageOnly);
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
    // After a failure the reader is moved on to the next header or bundle header, or to the end,
    // so run goes on with the next package.
    HeaderStatus status = readPackageHeader(record, reader);
    if (status) return true;
    std::string why = status.badName() ? "a name in its header cannot be used"
                                       : "its header is cut short";
    say("  broken: ", why);
    field("broken", why);
    if (result) result->reason = "refused: " + why;
    // Go on at the next package, if there is one.
    while (reader.next() != -1 && reader.currentType() != part::Header &&
           reader.currentType() != part::BundleHeader) {
    }
    return false;
  }

  // Only reports the size of the bulk data and steps past it; its bytes are not read.
  void bulkData(PackageReader& reader) {
    if (reader.currentType() != part::BulkData) return;
    say("  image only: bulk data of ", reader.remaining(), " bytes");
    field("bulk_data_size", reader.remaining());
    reader.next();
  }

  // Closing first keeps bundles from nesting. bundleOpen_ is set before the header is read, so the
  // members still go inside a bundle whose header is broken.
  void bundleHeader(PackageReader& reader) {
    closeBundle();
    PackageInfo bundle;
    say("bundle");
    open("bundle");
    bundleOpen_ = true;
    memberListShown_ = false;
    if (!readHeader(bundle, reader, nullptr)) return;
    printHeader(bundle);
    bulkData(reader);
  }

  void memberList(PackageReader& reader) {
    std::vector<DependencyRecord> records;
    // The list belongs to the bundle's own object, before its members.
    bool shown = bundleOpen_ && !membersOpen_ && !memberListShown_;
    if (readRecordList(reader, records)) {
      for (const DependencyRecord& r : records) say("  member list: ", recordText(r));
      if (shown) field("member_list", recordsJson(records));
    } else {
      say("  member list: broken");
      if (shown) field("member_list", "broken");
    }
    memberListShown_ = memberListShown_ || shown;
    reader.next();
  }

  // Every package gets a Result, even one whose header is broken; its label quotes the name when
  // validPackageName refuses it.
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
        field("signature", {{"size", 0}, {"accepted", false}, {"reason", "no signature part"}});
      }
    }
    // What the end of a cut file took away is what refuses the package.
    if (!result.accepted && !result.signatureWhole && layout_.cutShort())
      result.reason = "refused: " + layout_.cutText();
    // Closed on every path, since open was called above even when the header could not be read.
    close();
    results.push_back(std::move(result));
  }

  // Lists the payload's entries as the installer would read them. PayloadBudget refuses an entry
  // the installer would not take before its name is read; a listed entry's data is skipped, not
  // inflated into memory.
  void payload(PackageReader& reader) {
    // A part without bytes is an empty payload, as the installer takes it.
    const bool emptyPart = reader.remaining() == 0;
    PayloadStream in(reader.rdbuf());
    PayloadBudget budget;
    uint64_t count = 0;
    uint64_t total = 0;
    say("  payload:");
    if (json_ != nullptr) {
      json_->key("payload");
      json_->beginObject();
      json_->key("entries");
      json_->beginArray();
    }
    // Ends the entries array, writes the closing field, then ends the payload object.
    auto finish = [&](const std::string& key, const Json& value) {
      if (json_ == nullptr) return;
      json_->end();
      json_->field(key, value);
      json_->end();
    };
    auto broken = [&](const std::string& why) {
      say("    broken: ", why);
      finish("broken", why);
    };
    while (true) {
      uint8_t header[kEntryHeaderSize];
      in.read(reinterpret_cast<char*>(header), sizeof header);
      // No bytes from a damaged stream is reported as damage, unless the part itself was empty; an
      // empty part is an empty payload.
      if (in.gcount() == 0 && in.damaged() && !emptyPart) {
        broken("the zlib stream is damaged after entry " + std::to_string(count));
        return;
      }
      if (in.gcount() == 0) break;
      // Some bytes but fewer than a whole entry header means the payload ended inside an entry
      // header.
      if (static_cast<size_t>(in.gcount()) < sizeof header) {
        broken("cut inside the header of entry " + std::to_string(count + 1));
        return;
      }
      // Mode at the start of the header; class, data size and name length at their fixed offsets.
      uint16_t mode = le::load16(header);
      uint8_t hardwareClass = header[kEntryClassOffset];
      uint32_t size = le::load32(header + kEntryDataSizeOffset);
      const size_t nameSize = le::load16(header + kEntryNameLengthOffset);
      // What the installer would not take is not read either.
      if (std::string why = budget.add(mode, hardwareClass, nameSize); !why.empty()) {
        broken("entry " + std::to_string(count + 1) + ": " + why);
        return;
      }
      std::string name(nameSize, '\0');
      in.read(name.data(), static_cast<std::streamsize>(name.size()));
      if (static_cast<size_t>(in.gcount()) < name.size()) {
        broken("cut inside the name of entry " + std::to_string(count + 1));
        return;
      }
      char line[64];
      // Mode in six octal digits, class padded to three characters, size right-aligned in ten
      // columns.
      std::snprintf(line, sizeof line, "    %s %-3s %10u ", modeText(mode).c_str(),
                    classText(hardwareClass).c_str(), size);
      say(line, validEntryName(name) ? name : vpk::quoted(name) + " (cannot be installed)");
      if (json_ != nullptr)
        json_->value({{"mode", modeText(mode)},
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
    if (json_ != nullptr) {
      json_->end();
      json_->field("count", count);
      json_->field("bytes", total);
      json_->end();
    }
  }

  // Checks the signature the installer's way, then looks at its bytes directly to explain the
  // verdict and, when possible, to name the part that changed.
  void signature(Package& record, PackageReader& reader, Result& result) {
    SignatureFacts facts;
    facts.size = reader.remaining();
    const uint64_t at = reader.position();
    // The bytes a check reads, from the file as the reader read it, when the
    // part lies whole in the file.
    result.signatureWhole = at + facts.size <= layout_.fileSize;
    // The bytes come by offset through pread, up to a full signature's size, and only when the
    // whole part lies in the file.
    const std::string bytes =
        result.signatureWhole ? readAt(fd_, at, std::min<size_t>(facts.size, kFullSignatureSize)) : "";
    result.accepted = verifyPackageSignatureWith(trust_, secure_, record, reader);
    if (reader.digestIsSha256())
      say("  digest: sha256 ", hex(reader.digest(), 32));
    else
      say("  digest: sha1 ", hex(reader.digest(), 20));
    // The legacy signature is the first kLegacySignatureSize bytes; the 64 EdDSA bytes follow it
    // and are checked against the 32-byte digest.
    if (bytes.size() >= kLegacySignatureSize) {
      auto sig = reinterpret_cast<const uint8_t*>(bytes.data());
      facts.legacyValid = verifyLegacySignature(trust_, reader.digest(), sig);
      facts.legacyAllowed = legacySignatureAllowed(record.name, record.version, secure_);
      if (bytes.size() >= kFullSignatureSize) {
        facts.eddsaPresent = true;
        facts.eddsaValid = eddsa::verify(trust_.eddsaPublic, 32, reader.digest(), 32,
                                         sig + kLegacySignatureSize, 64);
      }
    }
    result.reason = explain(facts, result.accepted, secure_, record.version);
    // A signature long enough to hold the signed-parts block gives its key ID and, when nothing
    // validated, a more exact reason.
    if (bytes.size() >= kSignedPartsSize) {
      SignedParts signedParts = readSignedParts(reinterpret_cast<const uint8_t*>(bytes.data()));
      if (signedParts.present) result.keyId = keyIdText(signedParts.keyId);
      if (!result.accepted && !facts.eddsaValid && !facts.legacyValid && signedParts.present &&
          facts.size >= kLegacySignatureSize)
        result.reason = "refused: " + whyInvalid(signedParts, at);
    }
    // The kind follows the part size alone: full size means both signatures, legacy size only the
    // legacy one.
    const char* kind = facts.size >= kFullSignatureSize   ? " (legacy + EdDSA)"
                       : facts.size >= kLegacySignatureSize ? " (legacy)"
                                                            : "";
    say("  signature: ", facts.size, " bytes", kind, ", ", result.reason);
    field("digest", {{"algorithm", reader.digestIsSha256() ? "sha256" : "sha1"},
                     {"hex", hex(reader.digest(), reader.digestIsSha256() ? 32 : 20)}});
    // The reason without its verdict prefix: "refused: damaged" becomes "damaged", since the
    // verdict has its own field.
    field("signature", {{"size", facts.size},
                        {"legacy", facts.size >= kLegacySignatureSize},
                        {"eddsa", facts.size >= kFullSignatureSize},
                        {"accepted", result.accepted},
                        {"reason", result.reason.substr(result.reason.find(": ") + 2)}});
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
    const size_t kChunk = 65536;
    for (size_t i = first; i <= last; ++i) {
      uint64_t offset = layout_.parts[i].offset;
      // Every part gives its header and data, except the signature part, which gives only its
      // header.
      uint64_t left = kPartHeaderSize + (i == last ? 0 : uint64_t{layout_.parts[i].size});
      while (left > 0) {
        std::string chunk = readAt(fd_, offset, static_cast<size_t>(std::min<uint64_t>(left, kChunk)));
        if (chunk.empty()) return "damaged";
        check.feed(chunk.data(), chunk.size());
        offset += chunk.size();
        left -= chunk.size();
      }
      check.endPart();
    }
    // 0 means the signature itself changed; a negative value means no single part can be named; a
    // positive value is the 1-based place of the changed part counted from the header part.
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
    // With first at 5 and changed 3, index 7: the third part of this package.
    size_t index = first + static_cast<size_t>(changed) - 1;
    if (index > last) return "damaged: digest mismatch in more than one part";
    return "damaged: digest mismatch in " + named(index);
  }

  // Fields below the trust: the file for pread, its scanned layout, and output targets that may
  // each be null.
  int fd_;
  const Layout& layout_;
  const TrustKeys& trust_;
  std::string trustName_;
  bool secure_;
  std::ostream* out_;
  JsonWriter* json_;
  // JSON nesting state: a bundle object open, its members array open, and its member list written.
  bool bundleOpen_ = false;
  bool membersOpen_ = false;
  bool memberListShown_ = false;
};

const char* magicName(uint32_t magic) {
  if (magic == kPackageMagic) return "package";
  if (magic == kUnrecordedMagic) return "unrecorded package";
  return "not a package file";
}

bool isPackageMagic(uint32_t magic) { return magic == kPackageMagic || magic == kUnrecordedMagic; }

// Asks for every part type partName names, including the text 24 and text 2 parts the verify set
// leaves out.
PackageReader& wantEveryPart(PackageReader& reader) {
  for (int32_t type : {part::Header, part::BundleHeader, part::Text24, part::Architecture,
                       part::Text2, part::Note, part::Depends, part::Provides, part::Conflicts,
                       part::BulkData, part::MemberList, part::Payload, part::Signature})
    reader.addWanted(static_cast<uint32_t>(type));
  return reader;
}

}  // namespace

// Refuses only a file that is not a package; damage inside is described in the output and the
// result is still true. The signature check is the one for a system that is not secure.
bool inspectFile(const std::string& path, const TrustKeys& trust, std::ostream& out,
                 std::string* error, Format format) {
  Fd fd;
  Layout layout;
  if (!openPackageFile(path, fd, layout, error)) return false;
  if (!layout.haveHeader || !isPackageMagic(layout.magic))
    return fail(error, path + " is not a package file");
  // The length field counts the bytes after the file header.
  bool lengthMatches = uint64_t{layout.lengthField} + kFileHeaderSize == layout.fileSize;
  if (format == Format::Json) {
    JsonWriter json(out);
    json.beginObject();
    json.field("file", path);
    json.field("size", layout.fileSize);
    json.field("magic", hex32(layout.magic));
    json.field("kind", magicName(layout.magic));
    json.field("length", layout.lengthField);
    json.field("length_matches", lengthMatches);
    json.key("parts");
    json.beginArray();
    // In JSON the parts are written as scanParts finds them, then the packages from the walk.
    scanParts(fd.get(), layout, [&](const PartInfo& p) {
      json.value({{"offset", p.offset}, {"type", p.type}, {"size", p.size}, {"name", partName(p.type)}});
    });
    json.end();
    json.field("cut", layout.cut);
    json.field("trailing_bytes", layout.trailing);
    json.key("packages");
    json.beginArray();
    FileReader in(fd.get());
    PackageReader reader(in, true);
    wantEveryPart(reader);
    ContentWalk walk(fd.get(), layout, trust, false, nullptr, &json);
    walk.run(reader);
    json.end();
    json.end();
    out << '\n';
    return true;
  }
  out << "file: " << path << ", " << layout.fileSize << " bytes\n";
  out << "magic: " << hex32(layout.magic) << " (" << magicName(layout.magic) << ")\n";
  out << "length: " << layout.lengthField;
  if (!lengthMatches) out << " (the file holds " << layout.fileSize - kFileHeaderSize << ": broken)";
  out << "\nparts (offset, type, size):\n";
  scanParts(fd.get(), layout, [&](const PartInfo& p) {
    char line[96];
    std::snprintf(line, sizeof line, "  %10llu %5u %10u  %s\n",
                  static_cast<unsigned long long>(p.offset), p.type, p.size, partName(p.type));
    out << line;
  });
  if (layout.cut) out << "  the last part runs past the end of the file\n";
  if (layout.trailing != 0) out << "  " << layout.trailing << " bytes after the last part\n";

  FileReader in(fd.get());
  PackageReader reader(in, true);
  wantEveryPart(reader);
  ContentWalk walk(fd.get(), layout, trust, false, &out);
  walk.run(reader);
  return true;
}

// Reports each package's verdict; the file is accepted only when it holds at least one package and
// every package is accepted, so a file with no package is refused.
VerifyResult verifyFile(const std::string& path, const TrustKeys& trust, const std::string& trustName,
                        bool secure, std::ostream& out, std::string* error, Format format) {
  Fd fd;
  Layout layout;
  if (!openPackageFile(path, fd, layout, error)) return VerifyResult::Unreadable;
  if (!layout.haveHeader || !isPackageMagic(layout.magic)) {
    fail(error, path + " is not a package file");
    return VerifyResult::Unreadable;
  }
  // Scanned without a callback, only so that whyInvalid can find parts by offset.
  scanParts(fd.get(), layout);
  FileReader in(fd.get());
  PackageReader reader(in, true);
  // The installer's reader, so that the same parts are seen.
  for (int32_t type : {part::Header, part::BundleHeader, part::MemberList, part::Architecture,
                       part::Depends, part::Provides, part::Conflicts, part::BulkData,
                       part::Payload, part::Signature})
    reader.addWanted(static_cast<uint32_t>(type));
  ContentWalk walk(fd.get(), layout, trust, secure, nullptr, nullptr, trustName);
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
    JsonWriter json(out);
    json.value({{"file", path}, {"secure", secure}, {"accepted", all}, {"packages", packages}});
    out << '\n';
  } else if (walk.results.empty()) {
    out << path << ": no package in the file\n";
  } else {
    for (const ContentWalk::Result& r : walk.results) out << r.label << ": " << r.reason << '\n';
  }
  return all ? VerifyResult::Accepted : VerifyResult::Refused;
}

}  // namespace vpk
