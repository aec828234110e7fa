/*
 * Reads and checks a signed repository index. readIndexFile measures the file and hands the stream
 * to readIndex, which checks the magic and length field, then requires a digest selector, an index
 * header of exact size, and the entry parts. readEntry reads each entry: its entry part, its
 * metadata parts, and for a bundle its member list and members. Entries must come in strictly
 * increasing name order. They pass the caller's filter and a memory budget, and are moved into the
 * output only after the signature verifies and nothing follows it.
 */
#include "package/index.h"

#include <fstream>
#include <memory>

#include "package/header.h"
#include "package/reader.h"
#include "package/signature.h"
#include "platform/endian.h"
#include "platform/file_stream.h"
#include "platform/files.h"

namespace {

// True only when all size bytes were read, since a short read leaves the stream failed.
bool readBytes(PackageReader& reader, uint8_t* buffer, size_t size) {
  reader.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
  return static_cast<bool>(reader);
}

IndexRead broken(const std::string& problem) { return {IndexResult::Broken, problem}; }

// A rough memory cost: each record counts its name's bytes plus the record struct itself.
uint64_t recordBytes(const std::vector<DependencyRecord>& records) {
  uint64_t bytes = 0;
  for (const DependencyRecord& r : records) bytes += r.name.size() + sizeof r;
  return bytes;
}

// Adds the struct size, the name, architecture and note strings, and the three record lists.
uint64_t keptBytes(const PackageInfo& record) {
  return sizeof record + record.name.size() + record.architecture.size() + record.note.size() +
         recordBytes(record.depends) + recordBytes(record.provides) + recordBytes(record.conflicts);
}

// Counts the entry's own package fields, its file name and member list, then each member through
// the PackageInfo overload.
uint64_t keptBytes(const IndexEntry& entry) {
  uint64_t bytes = keptBytes(static_cast<const PackageInfo&>(entry)) + entry.fileName.size() +
                   recordBytes(entry.memberList);
  for (const auto& member : entry.members) bytes += keptBytes(*member);
  return bytes;
}

// The entry part the reader stands at.
IndexRead readEntryPart(PackageReader& reader, IndexEntry& entry) {
  // The part must reach past the file-name offset by 1 to kMaxIndexFileName bytes, so the name
  // gets the rest. A 12-byte name means size is kIndexFileNameOffset + 12.
  uint32_t size = reader.remaining();
  if (size <= kIndexFileNameOffset || size > kIndexFileNameOffset + kMaxIndexFileName)
    return broken("an entry part of " + std::to_string(size) + " bytes");
  // Reads name, version, build time and the optional flags, leaving the reader at the file size
  // field.
  if (HeaderStatus status = readHeaderFields(entry, reader); !status)
    return broken(status.badName() ? "a package name that cannot be used" : "an entry cut short");
  // Everything from the file size up to the file name; offsets inside it are taken relative to
  // kIndexFileSizeOffset.
  uint8_t fixed[kIndexFileNameOffset - kIndexFileSizeOffset];
  if (!readBytes(reader, fixed, sizeof fixed)) return broken("an entry cut short");
  entry.fileSize = le::load32(fixed);
  std::copy(fixed + (kIndexSha256Offset - kIndexFileSizeOffset),
            fixed + (kIndexSha256Offset - kIndexFileSizeOffset) + kSha256Size, entry.sha256);
  uint32_t flags = le::load32(fixed + (kIndexEntryFlagsOffset - kIndexFileSizeOffset));
  // Any bit outside the three known flags refuses the entry.
  if ((flags & ~(kIndexEntryBundle | kIndexEntryImageOnly | kIndexEntryUnrecorded)) != 0)
    return broken("entry flags it does not know");
  entry.isBundle = (flags & kIndexEntryBundle) != 0;
  entry.imageOnly = (flags & kIndexEntryImageOnly) != 0;
  entry.unrecorded = (flags & kIndexEntryUnrecorded) != 0;
  entry.fileName.resize(size - kIndexFileNameOffset);
  if (!readBytes(reader, reinterpret_cast<uint8_t*>(entry.fileName.data()), entry.fileName.size()))
    return broken("an entry cut short");
  if (!validIndexFileName(entry.fileName)) return broken("a file name that cannot be used");
  return {};
}

IndexRead readMetadata(PackageReader& reader, PackageInfo& record) {
  // Steps past the entry or member part just read, so readMetadataParts starts at the first part
  // after it.
  reader.next();
  HeaderStatus status = readMetadataParts(record, reader);
  if (status) return {};
  // Only a record list can fail in readMetadataParts, so the message names either a bad record
  // name or a cut list.
  return broken(status.badName() ? "a record name that cannot be used" : "a record list cut short");
}

// The entry whose entry part the reader stands at, with its metadata and
// members; the reader ends at the first part after it.
IndexRead readEntry(PackageReader& reader, IndexEntry& entry) {
  if (IndexRead read = readEntryPart(reader, entry); !read) return read;
  if (IndexRead read = readMetadata(reader, entry); !read) return read;
  // Only bundles may carry a member list and member parts.
  if (!entry.isBundle) return {};
  if (reader.currentType() == part::MemberList) {
    if (!readRecordList(reader, entry.memberList)) return broken("a member list cut short");
    reader.next();
  }
  while (reader.currentType() == part::IndexMember) {
    // Checked before each member is read, so at most kMaxIndexMembers are taken.
    if (entry.members.size() == kMaxIndexMembers) return broken("a bundle with too many members");
    if (reader.remaining() != kIndexHeaderFieldsSize) return broken("a member part of the wrong size");
    auto member = std::make_shared<PackageInfo>();
    if (HeaderStatus status = readHeaderFields(*member, reader); !status)
      return broken(status.badName() ? "a member name that cannot be used" : "a member cut short");
    if (IndexRead read = readMetadata(reader, *member); !read) return read;
    entry.members.push_back(std::move(member));
  }
  // A bundle must end up with at least one member.
  if (entry.members.empty()) return broken("a bundle without members");
  return {};
}

}  // namespace

bool validIndexFileName(const std::string& name) {
  // At least 5 bytes leaves one character before the 4-byte suffix: "a.vpk" passes, and ".x.vpk"
  // fails on its leading dot.
  if (name.size() < 5 || name.size() > kMaxIndexFileName || name[0] == '.') return false;
  for (char c : name) {
    bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '.' && c != '_' && c != '+' && c != '-' && c != '~') return false;
  }
  std::string end = name.substr(name.size() - 4);
  return end == ".vpk" || end == ".kpk";
}

std::string sha256Hex(const uint8_t digest[kSha256Size]) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < kSha256Size; ++i) {
    // High nibble first: byte 0x3c gives "3c".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

IndexRead readIndex(std::istream& in, uint64_t size, const TrustKeys& trust,
                    const IndexOptions& options, IndexHeader& header, std::vector<IndexEntry>& entries) {
  // Cleared first so that every early return leaves entries empty; kept collects entries until the
  // signature passes.
  entries.clear();
  header = {};
  std::vector<IndexEntry> kept;
  PackageReader reader(in, true);
  if (reader.magic() != kPackageMagic) return broken("not an index");
  if (reader.totalLength() != size)
    return broken("its length field says " + std::to_string(reader.totalLength()) +
                  " bytes, the file has " + std::to_string(size));
  // Header parts are wanted only to be refused: one would restart the digest,
  // so that the signature of a package could pass for the index's.
  for (int32_t type : {part::DigestSelector, part::IndexHeader, part::IndexEntry, part::IndexMember,
                       part::Architecture, part::Depends, part::Provides, part::Conflicts,
                       part::MemberList, part::Signature, part::Header, part::BundleHeader})
    reader.addWanted(static_cast<uint32_t>(type));
  // Note parts are added to the wanted types only when the caller keeps notes.
  if (options.keepNotes) reader.addWanted(static_cast<uint32_t>(part::Note));

  // The digest selector must come first, then the index header with exactly kIndexHeaderSize
  // bytes.
  if (reader.next() != part::DigestSelector) return broken("not an index");
  if (reader.next() != part::IndexHeader || reader.remaining() != kIndexHeaderSize)
    return broken("not an index");
  uint8_t fields[kIndexHeaderSize];
  if (!readBytes(reader, fields, sizeof fields)) return broken("cut short");
  header.format = le::load32(fields);
  header.serial = le::load32(fields + 4);
  header.date = le::load32(fields + 8);
  header.count = le::load32(fields + 12);
  if (header.format != kIndexFormat)
    return broken("index format " + std::to_string(header.format) + ", not " + std::to_string(kIndexFormat));
  if (header.count > kMaxIndexEntries) return broken("more than " + std::to_string(kMaxIndexEntries) + " entries");

  uint64_t budget = 0;
  uint32_t seen = 0;
  std::string previous;
  reader.next();
  while (reader.currentType() == part::IndexEntry) {
    // Checked before counting, so one entry beyond header.count is refused.
    if (seen == header.count) return broken("more entries than its header counts");
    ++seen;
    IndexEntry entry;
    if (IndexRead read = readEntry(reader, entry); !read) {
      read.problem = "entry " + std::to_string(seen) + ": " + read.problem;
      return read;
    }
    // Byte-wise string order with <= refuses duplicates as well as disorder. The first entry is
    // compared to the empty string. The check runs before the filter, so dropped entries are
    // ordered too.
    if (entry.fileName <= previous) return broken("file names out of order at " + entry.fileName);
    previous = entry.fileName;
    // An empty filter keeps every entry; dropped entries cost no budget.
    if (options.keep && !options.keep(entry)) continue;
    budget += keptBytes(entry);
    // Only kept entries count toward the budget.
    if (budget > kIndexKeptBudget) return broken("its entries hold more than the reader keeps");
    kept.push_back(std::move(entry));
  }
  if (reader.currentType() != part::Signature) {
    // A current type of -1 is treated as the stream having ended.
    if (reader.currentType() == -1) return broken("cut short");
    return broken("a part of type " + std::to_string(reader.currentType()) + " out of place");
  }
  // Together with the check inside the loop, this makes the entry count match header.count
  // exactly.
  if (seen != header.count) return broken("fewer entries than its header counts");
  if (reader.remaining() != kFullSignatureSize) return broken("a signature part of the wrong size");
  // Only the EdDSA signature counts: the legacy scheme is refused as on a
  // secure system.
  Package signer("index");
  // A failed verification gets its own result, apart from Broken.
  if (!verifyPackageSignatureWith(trust, true, signer, reader))
    return {IndexResult::SignatureRefused, "its signature is not valid"};
  // The reader must stand exactly at the file's end, so no byte may trail the signature.
  if (reader.position() != size) return broken("bytes follow its signature");
  entries = std::move(kept);
  return {};
}

IndexRead readIndexFile(const std::string& path, const TrustKeys& trust, const IndexOptions& options,
                        IndexHeader& header, std::vector<IndexEntry>& entries) {
  entries.clear();
  header = {};
  FileReader in;
  if (!in.open(path)) return {IndexResult::Unreadable, "cannot open " + path};
  // The size comes from seeking to the end and back, and readIndex compares it to the length
  // field.
  in.seekg(0, std::ios::end);
  std::streamoff end = in.tellg();
  in.seekg(0, std::ios::beg);
  if (end < 0 || !in) return {IndexResult::Unreadable, "cannot read " + path};
  IndexRead read = readIndex(in, static_cast<uint64_t>(end), trust, options, header, entries);
  // A Broken result from a stream with badbit set came from a read error, not from the content, so
  // it is reported as Unreadable.
  if (read.result == IndexResult::Broken && in.bad()) return {IndexResult::Unreadable, "cannot read " + path};
  return read;
}
