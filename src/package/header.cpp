#include "package/header.h"

#include <algorithm>
#include <cstring>

#include "package/format.h"
#include "package/reader.h"
#include "platform/endian.h"

namespace {

// Text parts grow by at most this much per read, so that a part that claims
// more bytes than its file holds costs no more memory than the file.
constexpr uint32_t kTextChunk = 4096;

const char kDefaultArchitecture[] = "i386";

std::string nameField(const uint8_t* bytes) {
  const void* nul = std::memchr(bytes, 0, kNameSize);
  size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes)
                                 : kNameSize;
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

bool readBytes(PackageReader& reader, uint8_t* buffer, size_t size) {
  reader.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
  return static_cast<bool>(reader);
}

// The data of the current part, up to kMaxTextPartSize bytes; the rest is
// passed over when the reader moves on. A part cut short leaves the stream
// failed, so that no later part is taken; the missing tail reads as zero
// bytes (at most one chunk of them), so a cut text never equals a whole one.
std::string readTextPart(PackageReader& reader) {
  uint32_t wanted = std::min<uint32_t>(reader.remaining(), kMaxTextPartSize);
  std::string text;
  while (text.size() < wanted) {
    uint32_t chunk = std::min<uint32_t>(wanted - static_cast<uint32_t>(text.size()), kTextChunk);
    size_t start = text.size();
    text.resize(start + chunk, '\0');
    reader.read(text.data() + start, chunk);
    if (static_cast<uint32_t>(reader.gcount()) < chunk) {
      size_t received = start + static_cast<size_t>(reader.gcount());
      text.resize(received + std::min<size_t>(wanted - received, kTextChunk), '\0');
      break;
    }
  }
  return text;
}

}  // namespace

HeaderStatus readRecordList(PackageReader& reader, std::vector<DependencyRecord>& records) {
  records.clear();
  uint8_t countBytes[kRecordCountSize];
  if (!readBytes(reader, countBytes, sizeof countBytes)) return {HeaderResult::Broken};
  uint16_t count = le::load16(countBytes);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t bytes[kRecordSize];
    if (!readBytes(reader, bytes, sizeof bytes)) return {HeaderResult::Broken};
    DependencyRecord record;
    record.name = nameField(bytes);
    if (!validRecordName(record.name)) return {HeaderResult::BadName};
    record.minVersion = le::load32(bytes + kRecordMinVersionOffset);
    record.maxVersion = le::load32(bytes + kRecordMaxVersionOffset);
    record.priority = static_cast<int32_t>(le::load32(bytes + kRecordPriorityOffset));
    records.push_back(std::move(record));
  }
  return {};
}

HeaderStatus readHeaderFields(PackageInfo& record, PackageReader& reader) {
  uint8_t fixed[kHeaderPartMinSize];
  if (!readBytes(reader, fixed, sizeof fixed)) return {HeaderResult::Broken};
  record.name = nameField(fixed);
  record.version = le::load32(fixed + kHeaderVersionOffset);
  record.buildTime = le::load32(fixed + kHeaderBuildTimeOffset);
  if (!validPackageName(record.name)) return {HeaderResult::BadName};

  // The flags are optional: a shorter header part has none.
  uint8_t flags[kHeaderFlagsSize];
  if (readBytes(reader, flags, sizeof flags)) {
    record.flags = le::load32(flags);
  } else {
    record.flags = 0;
    reader.clear();
  }
  return {};
}

HeaderStatus readPackageHeader(PackageInfo& record, PackageReader& reader) {
  int32_t type = reader.currentType();
  if (type != part::Header && type != part::BundleHeader) return {HeaderResult::Broken};
  record.isBundle = type == part::BundleHeader;
  if (HeaderStatus status = readHeaderFields(record, reader); !status) return status;
  reader.next();
  return readMetadataParts(record, reader);
}

HeaderStatus readMetadataParts(PackageInfo& record, PackageReader& reader) {
  if (reader.currentType() == part::Text24) {
    record.auxText24 = readTextPart(reader);
    reader.next();
  }
  if (reader.currentType() == part::Architecture) {
    record.architecture = readTextPart(reader);
    reader.next();
  } else {
    record.architecture = kDefaultArchitecture;
  }
  if (reader.currentType() == part::Text2) {
    record.auxText2 = readTextPart(reader);
    reader.next();
  }
  if (reader.currentType() == part::Note) {
    record.note = readTextPart(reader);
    reader.next();
  }
  struct ListPart {
    int32_t type;
    std::vector<DependencyRecord>& records;
  };
  for (ListPart list : {ListPart{part::Depends, record.depends},
                        ListPart{part::Provides, record.provides},
                        ListPart{part::Conflicts, record.conflicts}}) {
    if (reader.currentType() != list.type) continue;
    HeaderStatus status = readRecordList(reader, list.records);
    if (!status) return status;
    reader.next();
  }
  if (reader.currentType() == part::BulkData) record.imageOnly = true;
  return {};
}
