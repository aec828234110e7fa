/*
 * Builds, checks and prints a signed repository index of package files. runIndexCommand parses the
 * arguments and loads the trust, then either hands an existing index to printIndex or fills an
 * IndexRequest for writeIndex. writeIndex lists the folder's package files in sorted order and
 * reads each one with readIndexEntry, which hashes the whole file and then reads its header
 * records and checks every package's signature. It streams each entry's parts into a scratch file,
 * then writes digest selector, index header, the scratch bytes and a full signature through
 * OutputTarget. indexContainer builds the same part order in memory, and indexEntryParts is shared
 * by both paths, so the two layouts cannot drift apart.
 */
#include "vpk/index.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "model/version.h"
#include "package/format.h"
#include "package/header.h"
#include "package/reader.h"
#include "package/signature.h"
#include "package/trust.h"
#include "platform/crypto.h"
#include "platform/endian.h"
#include "platform/file_stream.h"
#include "vpk/output.h"
#include "vpk/signing.h"

namespace vpk {
namespace {

using Json = nlohmann::ordered_json;

// Size of each read() while hashing a package file: 64 KiB per call, whatever the file's size.
constexpr size_t kChunk = 65536;

// Stores the message only when error is non-null and always returns false, so callers can write
// `return fail(...)`.
bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Four bytes, least significant first: 1 gives the bytes 01 00 00 00. Index header fields and
// entry fields use this encoding.
std::string le32(uint32_t value) {
  uint8_t bytes[4];
  le::store32(bytes, value);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The architecture part always (a package without one is taken for "i386"
// and its entry says so), then the parts that are not empty.
void appendMetadataParts(const PackageInfo& record, std::vector<Part>& parts) {
  parts.push_back({static_cast<uint16_t>(part::Architecture), record.architecture, std::nullopt,
                   SignatureKind::None});
  if (!record.note.empty())
    parts.push_back({static_cast<uint16_t>(part::Note), record.note, std::nullopt, SignatureKind::None});
  // Holds a reference to the record vector, so the loop below copies no records; type is cast to
  // the 16-bit part type when pushed.
  struct List {
    int32_t type;
    const std::vector<DependencyRecord>& records;
  };
  // This order fixes the part order in the index: depends, then provides, then conflicts, each
  // only when it has records.
  for (List list : {List{part::Depends, record.depends}, List{part::Provides, record.provides},
                    List{part::Conflicts, record.conflicts}})
    if (!list.records.empty())
      parts.push_back({static_cast<uint16_t>(list.type), recordListData(list.records), std::nullopt,
                       SignatureKind::None});
}

// If gmtime_r fails, the "?" placed in text is returned unchanged; the formatted text needs 24 of
// its 32 bytes.
std::string timeText(uint32_t seconds) {
  time_t t = seconds;
  std::tm tm{};
  char text[32] = "?";
  if (gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// A record in the form a description writes it.
std::string recordText(const DependencyRecord& r) {
  std::string out = r.name;
  // Equal nonzero bounds print as "name = v"; otherwise each nonzero bound adds ">= v" or "<= v",
  // so a record with both bounds zero prints the bare name. A priority of 0 is left out.
  if (r.minVersion != 0 && r.minVersion == r.maxVersion) {
    out += std::string(" = ") + versionText(r.minVersion);
  } else {
    if (r.minVersion != 0) out += std::string(" >= ") + versionText(r.minVersion);
    if (r.maxVersion != 0) out += std::string(" <= ") + versionText(r.maxVersion);
  }
  if (r.priority != 0) out += " priority " + std::to_string(r.priority);
  return out;
}

Json recordsJson(const std::vector<DependencyRecord>& records) {
  Json out = Json::array();
  for (const DependencyRecord& r : records) {
    Json record = {{"name", r.name}};
    // A zero bound means no bound and is written as JSON null rather than as a version text.
    record["min"] = r.minVersion != 0 ? Json(versionText(r.minVersion)) : Json();
    record["max"] = r.maxVersion != 0 ? Json(versionText(r.maxVersion)) : Json();
    record["priority"] = r.priority;
    out.push_back(record);
  }
  return out;
}

// ordered_json keeps the keys in the order listed here, so the output of printIndex has a stable
// field order.
Json recordJson(const PackageInfo& record) {
  return {{"name", record.name},
          {"version", versionText(record.version)},
          {"version_code", record.version},
          {"build_time", record.buildTime},
          {"flags", record.flags},
          {"architecture", record.architecture},
          {"note", record.note},
          {"depends", recordsJson(record.depends)},
          {"provides", recordsJson(record.provides)},
          {"conflicts", recordsJson(record.conflicts)}};
}

// The indent lets one function serve both entries (two spaces) and bundle members (four).
void printRecordLists(const PackageInfo& record, const std::string& indent, std::ostream& out) {
  for (const DependencyRecord& r : record.depends) out << indent << "depends: " << recordText(r) << '\n';
  for (const DependencyRecord& r : record.provides) out << indent << "provides: " << recordText(r) << '\n';
  for (const DependencyRecord& r : record.conflicts) out << indent << "conflicts: " << recordText(r) << '\n';
  if (!record.note.empty()) out << indent << "note: " << record.note << '\n';
}

std::string recordLine(const PackageInfo& record) {
  return packageText(record) + ", architecture \"" + record.architecture + "\", built " +
         timeText(record.buildTime);
}

// Reads through the parts a package's install reads up to its signature and
// checks the signature as the installer does.
bool signatureAccepted(PackageReader& reader, const PackageInfo& record, const TrustKeys& trust,
                       const std::string& path, std::string* error) {
  while (reader.currentType() == part::BulkData || reader.currentType() == part::Payload) reader.next();
  // After skipping bulk data and payload, any part other than a signature, or the end (-1), means
  // the package is unsigned.
  if (reader.currentType() != part::Signature)
    return fail(error, path + ": " + packageText(record) + " has no signature");
  // The check takes a Package, so one is built from the record's name and version only; false asks
  // for the check of a system that is not secure.
  Package package(record.name);
  package.version = record.version;
  if (!verifyPackageSignatureWith(trust, false, package, reader))
    return fail(error, path + ": the signature of " + packageText(record) +
                           " is refused (vpk verify tells why)");
  // Moves past the signature part so the caller sees whatever follows it.
  reader.next();
  return true;
}

// Without a path the built-in trust is used, unless builtinTrustValid refuses it; with a path the
// whole file is read and parsed as trust text.
bool loadTrust(const std::optional<std::string>& path, TrustKeys& trust, std::string* error) {
  if (!path) {
    if (!builtinTrustValid()) return fail(error, "the built-in trust is unusable; name a trust file with --trust");
    trust = builtinTrust();
    return true;
  }
  std::ifstream in(*path, std::ios::binary);
  if (!in.is_open()) return fail(error, "cannot open " + *path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  std::string why;
  if (!parseTrustText(text.str(), trust, &why)) return fail(error, *path + ": " + why);
  return true;
}

// Only 1 to 10 decimal digits pass, so stoull cannot throw; "4294967295" is accepted, "4294967296"
// fails the range check, and "", "+1" or "-1" fail the digit check.
bool parseNumber(const std::string& text, uint32_t& value) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  uint64_t number = std::stoull(text);
  if (number > 0xFFFFFFFFu) return false;
  value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

// Sixteen bytes: format, serial, date and count, each as le32 in that order.
std::string indexHeaderData(const IndexHeader& header) {
  return le32(header.format) + le32(header.serial) + le32(header.date) + le32(header.count);
}

std::vector<Part> indexEntryParts(const IndexEntry& entry) {
  std::vector<Part> parts;
  // The entry's own flag word, separate from entry.flags, which goes into the header part data.
  uint32_t flags = (entry.isBundle ? kIndexEntryBundle : 0) | (entry.imageOnly ? kIndexEntryImageOnly : 0) |
                   (entry.unrecorded ? kIndexEntryUnrecorded : 0);
  // Fixed fields first, then the file name last with no length of its own, so its length follows
  // from the part size.
  std::string data = headerPartData(entry.name, entry.version, entry.buildTime, entry.flags) +
                     le32(entry.fileSize) +
                     std::string(reinterpret_cast<const char*>(entry.sha256), kSha256Size) + le32(flags) +
                     entry.fileName;
  parts.push_back({static_cast<uint16_t>(part::IndexEntry), data, std::nullopt, SignatureKind::None});
  appendMetadataParts(entry, parts);
  // A single package's entry ends after its metadata parts; a bundle adds its member list, if any,
  // and an IndexMember part with metadata for each member.
  if (!entry.isBundle) return parts;
  if (!entry.memberList.empty())
    parts.push_back({static_cast<uint16_t>(part::MemberList), recordListData(entry.memberList), std::nullopt,
                     SignatureKind::None});
  for (const auto& member : entry.members) {
    parts.push_back({static_cast<uint16_t>(part::IndexMember),
                     headerPartData(member->name, member->version, member->buildTime, member->flags),
                     std::nullopt, SignatureKind::None});
    appendMetadataParts(*member, parts);
  }
  return parts;
}

Container indexContainer(const IndexHeader& header, const std::vector<IndexEntry>& entries,
                         const Signer& signer) {
  Container container;
  // The digest selector part is written with no data.
  container.parts.push_back({static_cast<uint16_t>(part::DigestSelector), "", std::nullopt, SignatureKind::None});
  container.parts.push_back(
      {static_cast<uint16_t>(part::IndexHeader), indexHeaderData(header), std::nullopt, SignatureKind::None});
  for (const IndexEntry& entry : entries)
    for (Part& p : indexEntryParts(entry)) container.parts.push_back(std::move(p));
  // A zero-filled signature of full size as a placeholder, which signContainer fills after every
  // other part is in place.
  container.parts.push_back({static_cast<uint16_t>(part::Signature), std::string(kFullSignatureSize, '\0'),
                             std::nullopt, SignatureKind::Full});
  signContainer(container, signer);
  return container;
}

bool readIndexEntry(const std::string& path, const std::string& fileName, const TrustKeys& trust,
                    IndexEntry& entry, std::string* error) {
  // Reset first, so no field from an earlier call survives into this entry.
  entry = IndexEntry();
  if (!validIndexFileName(fileName))
    return fail(error, path + ": the name cannot go into an index: use ASCII letters, digits and \"._+-~\", "
                              "not \".\" first, and end it in \".vpk\" or \".kpk\"");
  // Opened once, without waiting on a FIFO, and read through that one
  // descriptor. A link to a package file is followed, as the web server
  // that serves the repository does.
  FileHandle file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!file.valid() || fstat(file.get(), &st) != 0) return fail(error, "cannot open " + path + ": " + strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(error, path + " is not a regular file");
  // The entry's fileSize field is 32 bits wide, so bigger files cannot be described.
  if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFu) return fail(error, path + " is larger than 4 GiB");

  // The SHA-256 of the whole file, as the updater checks it.
  platform::SHA256 sha;
  std::string chunk(kChunk, '\0');
  uint64_t total = 0;
  for (;;) {
    ssize_t n = read(file.get(), chunk.data(), chunk.size());
    // A read cut short by a signal is retried, not taken for an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error, "cannot read " + path + ": " + strerror(errno));
    if (n == 0) break;
    sha.feed(chunk.data(), static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  // If the file grew or shrank between fstat and the reads, the hash would not describe a file of
  // the recorded size.
  if (total != static_cast<uint64_t>(st.st_size)) return fail(error, path + " changed while it was read");
  sha.finish(entry.sha256);
  entry.fileName = fileName;
  entry.fileSize = static_cast<uint32_t>(total);

  // The records, read as the installer reads them, and every signature.
  if (lseek(file.get(), 0, SEEK_SET) != 0) return fail(error, "cannot read " + path + ": " + strerror(errno));
  FileReader in(file.get());
  PackageReader reader(in, true);
  if (!reader) return fail(error, path + " is not a package file");
  // A length field that disagrees with the bytes actually hashed means the file was cut or
  // extended.
  if (reader.totalLength() != total)
    return fail(error, path + ": its length field does not match its size (a cut or lengthened file)");
  entry.unrecorded = reader.magic() == kUnrecordedMagic;
  // Only these part types are handed to the walk below; they are the ones readIndexEntry records
  // or steps over.
  for (int32_t type : {part::Header, part::BundleHeader, part::Architecture, part::Note, part::Depends,
                       part::Provides, part::Conflicts, part::BulkData, part::MemberList, part::Payload,
                       part::Signature})
    reader.addWanted(static_cast<uint32_t>(type));
  reader.next();
  // Single package: header, then its signature, then at most an architecture part and an empty
  // depends part; anything else after the signature refuses the file.
  if (reader.currentType() == part::Header) {
    if (!readPackageHeader(entry, reader)) return fail(error, path + ": its header cannot be read");
    if (!signatureAccepted(reader, entry, trust, path, error)) return false;
    if (reader.currentType() == part::Architecture) reader.next();
    if (reader.currentType() == part::Depends && reader.remaining() == 0) reader.next();
    if (reader.currentType() != -1) return fail(error, path + ": a part follows its signature");
    return true;
  }
  // Anything that is neither a package header nor a bundle header as the first wanted part is
  // refused.
  if (reader.currentType() != part::BundleHeader) return fail(error, path + " is not a package file");
  if (!readPackageHeader(entry, reader)) return fail(error, path + ": its bundle header cannot be read");
  // A bundle's own header may carry no dependency records.
  if (!entry.depends.empty() || !entry.provides.empty() || !entry.conflicts.empty())
    return fail(error, path + ": a bundle with depends, provides or conflicts (the installer refuses it)");
  // Bulk data of the bundle itself is skipped, not recorded.
  if (reader.currentType() == part::BulkData) reader.next();
  if (reader.currentType() == part::MemberList) {
    if (!readRecordList(reader, entry.memberList)) return fail(error, path + ": its member list cannot be read");
    reader.next();
  }
  // Each member is a header followed, after bulk data and payload, by its own signature, which
  // must be accepted with the same trust.
  while (reader.currentType() == part::Header) {
    // Checked before adding, so a bundle holds at most kMaxIndexMembers members; one more refuses
    // the file.
    if (entry.members.size() == kMaxIndexMembers) return fail(error, path + ": too many members");
    auto member = std::make_shared<PackageInfo>();
    if (!readPackageHeader(*member, reader)) return fail(error, path + ": a member's header cannot be read");
    if (!signatureAccepted(reader, *member, trust, path, error)) return false;
    entry.members.push_back(std::move(member));
  }
  if (reader.currentType() == part::Architecture) reader.next();
  if (reader.currentType() != -1) return fail(error, path + ": a part follows the last member");
  // A bundle header with no member package after it is refused.
  if (entry.members.empty()) return fail(error, path + ": a bundle without members");
  return true;
}

bool writeIndex(const IndexRequest& request, const TrustKeys& trust, const Signer& signer, size_t& count,
                std::string* error) {
  // count starts at zero and grows by one for each entry written, so it stays partial when a later
  // file fails.
  count = 0;
  std::vector<std::string> names;
  {
    DIR* dir = opendir(request.directory.c_str());
    if (dir == nullptr) return fail(error, "cannot open " + request.directory + ": " + strerror(errno));
    while (const dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      // Hidden names and names too short to carry a four-letter ending are skipped.
      if (name.empty() || name[0] == '.' || name.size() < 4) continue;
      std::string end = name.substr(name.size() - 4);
      if (end == ".vpk" || end == ".kpk") names.push_back(std::move(name));
    }
    closedir(dir);
  }
  // std::string comparison is byte-wise, so the index order does not depend on readdir's order.
  std::sort(names.begin(), names.end());
  if (names.size() > kMaxIndexEntries)
    return fail(error, request.directory + " holds more than " + std::to_string(kMaxIndexEntries) + " package files");

  IndexHeader header;
  header.format = kIndexFormat;
  header.date = request.date;
  // Without --serial the serial equals the date, so later dates give higher serials.
  header.serial = request.serial.value_or(request.date);
  header.count = static_cast<uint32_t>(names.size());
  // The output name is checked before an existing file there is read.
  if (!OutputTarget::allowed(request.output, error)) return false;
  if (request.output != "-") {
    IndexHeader old;
    std::vector<IndexEntry> none;
    IndexOptions headersOnly;
    // keep refuses every entry, so only the old header is read; none stays empty.
    headersOnly.keep = [](const IndexEntry&) { return false; };
    IndexRead read = readIndexFile(request.output, trust, headersOnly, old, none);
    // Refused only when the old file can be read, is of this format and has a strictly higher
    // serial; an equal serial is accepted.
    if (read.result != IndexResult::Unreadable && old.format == kIndexFormat && old.serial > header.serial)
      return fail(error, request.output + " has serial " + std::to_string(old.serial) + ", higher than " +
                             std::to_string(header.serial) + ": devices would refuse the new index as stale "
                             "(give a higher --serial)");
  }

  // The entries go to a scratch file first, one package file at a time.
  FileHandle scratch;
  // The scratch file lives where OutputTarget::scratchDirectory says for this output.
  if (!openScratchFile(OutputTarget::scratchDirectory(request.output), scratch, error)) return false;
  OutputFile entries(scratch.get());
  for (const std::string& name : names) {
    IndexEntry entry;
    std::string path = request.directory + "/" + name;
    if (!readIndexEntry(path, name, trust, entry, error)) return false;
    for (const Part& p : indexEntryParts(entry)) {
      // Each part is framed as its 16-bit type, then its 32-bit data size at offset 2, both
      // little-endian, then the data.
      uint8_t partHeader[kPartHeaderSize];
      le::store16(partHeader, p.type);
      le::store32(partHeader + 2, static_cast<uint32_t>(p.data.size()));
      entries.write(partHeader, sizeof partHeader);
      entries.write(p.data);
    }
    ++count;
  }
  // Write errors of the buffered OutputFile show only here, at flush.
  if (!entries.flush()) return fail(error, std::string("cannot write a scratch file: ") + strerror(entries.error()));
  // The end offset of the scratch file is the number of entry bytes written.
  off_t size = lseek(scratch.get(), 0, SEEK_END);
  if (size < 0) return fail(error, std::string("cannot write a scratch file: ") + strerror(errno));

  // The same four parts, in the same order, as indexContainer; the third has no type of its own
  // and takes its fileSize bytes from the scratch descriptor.
  std::vector<OutputPart> parts(4);
  parts[0].type = static_cast<uint16_t>(part::DigestSelector);
  parts[1].type = static_cast<uint16_t>(part::IndexHeader);
  parts[1].data = indexHeaderData(header);
  parts[2].framed = true;
  parts[2].fd = scratch.get();
  parts[2].fileSize = static_cast<uint64_t>(size);
  parts[3].type = static_cast<uint16_t>(part::Signature);
  parts[3].signature = SignatureKind::Full;

  OutputTarget out;
  // Short-circuits: commit runs only after open and writeContainer both succeed, so a failed write
  // leaves no index in place.
  return out.open(request.output, error) && writeContainer(out.fd(), kPackageMagic, parts, signer, error) &&
         out.commit(error);
}

IndexRead printIndex(const std::string& path, const TrustKeys& trust, std::ostream& out, Format format) {
  IndexHeader header;
  std::vector<IndexEntry> entries;
  IndexOptions everything;
  // Every entry is kept, notes included, so the listing is complete.
  everything.keepNotes = true;
  IndexRead read = readIndexFile(path, trust, everything, header, entries);
  // An unreadable or broken index prints nothing and is returned for the caller to report.
  if (read.result == IndexResult::Unreadable || read.result == IndexResult::Broken) return read;
  // Any other result is printed, with the signature marked refused and read.problem as the reason.
  const bool accepted = read.result == IndexResult::Ok;
  if (format == Format::Json) {
    Json list = Json::array();
    for (const IndexEntry& e : entries) {
      Json entry = {{"file", e.fileName}, {"size", e.fileSize}, {"sha256", sha256Hex(e.sha256)},
                    {"kind", e.isBundle ? "bundle" : "package"}};
      entry.update(recordJson(e));
      entry["image_only"] = e.imageOnly;
      entry["unrecorded"] = e.unrecorded;
      if (e.isBundle) {
        entry["member_list"] = recordsJson(e.memberList);
        Json members = Json::array();
        for (const auto& m : e.members) members.push_back(recordJson(*m));
        entry["members"] = members;
      }
      list.push_back(entry);
    }
    Json document = {{"file", path},          {"format", header.format}, {"serial", header.serial},
                     {"date", header.date},   {"count", header.count},   {"accepted", accepted},
                     {"reason", accepted ? "EdDSA signature valid" : read.problem},
                     {"entries", list}};
    // Invalid UTF-8 in names or notes is replaced instead of making dump throw.
    out << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    return read;
  }
  // Singular "file" only for a count of exactly 1.
  out << path << ": index of " << header.count << " package file" << (header.count == 1 ? "" : "s")
      << ", serial " << header.serial << ", dated " << timeText(header.date) << '\n';
  out << "signature: " << (accepted ? "accepted: EdDSA signature valid" : "refused: " + read.problem) << '\n';
  for (const IndexEntry& e : entries) {
    out << e.fileName << ": " << (e.isBundle ? "bundle " : "package ") << recordLine(e) << ", " << e.fileSize
        << " bytes" << (e.imageOnly ? ", image-only" : "") << (e.unrecorded ? ", unrecorded" : "") << '\n';
    out << "  sha256: " << sha256Hex(e.sha256) << '\n';
    printRecordLists(e, "  ", out);
    for (const DependencyRecord& r : e.memberList) out << "  member list: " << recordText(r) << '\n';
    for (const auto& m : e.members) {
      out << "  member " << recordLine(*m) << '\n';
      printRecordLists(*m, "    ", out);
    }
  }
  return read;
}

int runIndexCommand(const std::vector<std::string>& args) {
  // Exit statuses: 0 success, 1 a failed check or write, 2 a usage or setup error.
  constexpr int kOk = 0, kFailed = 1, kUsage = 2;
  auto complain = [](const std::string& message, int status) {
    std::fprintf(stderr, "vpk: %s\n", message.c_str());
    return status;
  };
  bool check = false, json = false;
  std::optional<std::string> output, key, trustPath, serialText;
  std::vector<std::string> positionals;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--check") {
      check = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "-o" || arg == "--key" || arg == "--trust" || arg == "--serial") {
      if (i + 1 == args.size()) return complain("index: " + arg + " needs a value", kUsage);
      // The option picks its slot; each may be given once, and a second use is a usage error.
      std::optional<std::string>& slot = arg == "-o" ? output : arg == "--key" ? key : arg == "--trust" ? trustPath : serialText;
      if (slot) return complain("index: " + arg + " is given twice", kUsage);
      slot = args[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return complain("index: unknown option " + arg, kUsage);
    } else {
      positionals.push_back(arg);
    }
  }
  // Exactly one positional: the index file with --check, the folder otherwise.
  if (positionals.size() != 1) return complain("index: give one " + std::string(check ? "FILE" : "DIR"), kUsage);
  // --check reads an index, so the options used for writing one are refused with it.
  if (check && (output || key || serialText)) return complain("index: --check takes only --trust and --json", kUsage);
  if (!check && json) return complain("index: --json goes with --check", kUsage);
  TrustKeys trust;
  std::string error;
  if (!loadTrust(trustPath, trust, &error)) return complain(error, kUsage);

  if (check) {
    IndexRead read = printIndex(positionals[0], trust, std::cout, json ? Format::Json : Format::Text);
    std::cout.flush();
    if (read.result == IndexResult::Unreadable || read.result == IndexResult::Broken)
      return complain(positionals[0] + ": " + read.problem, kFailed);
    return read ? kOk : kFailed;
  }

  IndexRequest request;
  request.directory = positionals[0];
  // By default the index goes into the folder itself, under kRepositoryIndexName.
  request.output = output ? *output : request.directory + "/" + kRepositoryIndexName;
  if (!OutputTarget::allowed(request.output, &error)) return complain(error, kUsage);
  // SOURCE_DATE_EPOCH fixes the date, so that one folder gives one index.
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  // An empty SOURCE_DATE_EPOCH counts as unset and the current time is used.
  if (epoch != nullptr && *epoch != '\0') {
    if (!parseNumber(epoch, request.date))
      return complain("SOURCE_DATE_EPOCH is not a number of seconds from 0 to 4294967295", kUsage);
  } else {
    request.date = static_cast<uint32_t>(std::time(nullptr));
  }
  if (serialText) {
    uint32_t serial = 0;
    if (!parseNumber(*serialText, serial)) return complain("index: --serial takes a number from 0 to 4294967295", kUsage);
    request.serial = serial;
  }
  std::string keyPath = key ? *key : defaultKeyPath();
  SigningKey signingKey;
  if (!loadSigningKey(keyPath, signingKey, &error)) return complain(error, kUsage);
  // A key that does not match the trust only warns; the index is still written.
  if (std::memcmp(signingKey.trust.eddsaPublic, trust.eddsaPublic, sizeof trust.eddsaPublic) != 0)
    std::fprintf(stderr, "vpk: warning: the signing key %s does not belong to the trust %s: an updater "
                         "trusting it refuses the index\n",
                 keyPath.c_str(), trustPath ? trustPath->c_str() : builtinTrustPath().c_str());
  size_t count = 0;
  if (!writeIndex(request, trust, makeSigner(signingKey), count, &error)) return complain(error, kFailed);
  return kOk;
}

}  // namespace vpk
