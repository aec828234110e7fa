// The header part of a package (or bundle) and the metadata parts that follow
// it: texts, architecture, note and the depends, provides and conflicts lists.
#pragma once

#include <vector>

#include "model/package.h"

class PackageReader;

enum class HeaderResult {
  Ok,
  Broken,   // not at a header part, header or record list cut short
  BadName,  // a package or record name that cannot be stored safely
};

// Outcome of reading a header. Tests true only when the header was read; a
// package with a bad name is broken like one cut short, but its installer
// says so ("broken package"), since the header itself could be read.
struct [[nodiscard]] HeaderStatus {
  HeaderResult result = HeaderResult::Ok;
  explicit operator bool() const { return result == HeaderResult::Ok; }
  bool badName() const { return result == HeaderResult::BadName; }
};

// Reads the header part the reader stands at (type 1 or 18) and the optional
// metadata parts after it, in their fixed order, into record. On return the
// reader stands at the first part not consumed; a bulk data part is left
// current and unread (imageOnly is then set). Fields read before a failure
// stay filled; a bad package name is still stored in record.name so that
// messages can name the package.
HeaderStatus readPackageHeader(PackageInfo& record, PackageReader& reader);

// The two steps of readPackageHeader, for other parts laid out like a header
// part: the fixed fields (name, version, build time and the optional flags)
// of the part the reader stands at, whatever its type, leaving the reader in
// that part; and the optional metadata parts from the current part on.
HeaderStatus readHeaderFields(PackageInfo& record, PackageReader& reader);
HeaderStatus readMetadataParts(PackageInfo& record, PackageReader& reader);

// Reads the record list of the current part (depends, provides, conflicts or
// bundle member list) into records, replacing what they held.
HeaderStatus readRecordList(PackageReader& reader, std::vector<DependencyRecord>& records);
