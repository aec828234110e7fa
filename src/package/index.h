// The repository index: one signed file that lists the package files of a
// repository, read with the package reader. It is a container like a package
// file:
//
//   digest selector part (the digest is SHA-256)
//   index header part: format, serial, date, number of entries
//   per package file, in byte-wise order of file names:
//     index entry part: header fields, file size, SHA-256, entry flags, file name
//     the package's architecture, note, depends, provides and conflicts parts
//     for a bundle: its member list part, then per member an index member part
//     (header fields) followed by the member's metadata parts
//   signature part (132 bytes; only its EdDSA signature counts)
//
// It holds no header part, so that no reader of packages takes it for one,
// and its digest runs from the digest selector to the signature. Nothing may
// follow the signature.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "model/package.h"
#include "package/format.h"
#include "package/trust.h"

// The index's file name in a repository folder: what vpk index writes by
// default and what the updater fetches.
inline constexpr char kRepositoryIndexName[] = "INDEX";

struct IndexHeader {
  uint32_t format = 0;
  uint32_t serial = 0;
  uint32_t date = 0;  // seconds since 1970, UTC
  uint32_t count = 0;
};

// One package file of the index: its package record (members of a bundle in
// members) and what the file itself is.
class IndexEntry : public PackageInfo {
 public:
  std::string fileName;
  uint32_t fileSize = 0;
  uint8_t sha256[kSha256Size] = {};
};

enum class IndexResult {
  Ok,
  Unreadable,        // the file cannot be opened or read
  Broken,            // not an index, cut short, or a field out of bounds
  SignatureRefused,  // no valid EdDSA signature by the trusted key
};

struct IndexRead {
  IndexResult result = IndexResult::Ok;
  std::string problem;  // what is wrong, for messages; empty when Ok
  explicit operator bool() const { return result == IndexResult::Ok; }
};

// Which entries a reader keeps; the others are checked and dropped, so that
// memory grows only with what the caller wants.
using IndexFilter = std::function<bool(const IndexEntry&)>;

struct IndexOptions {
  IndexFilter keep;        // none: keep every entry
  bool keepNotes = false;  // notes are dropped unless asked for
};

// Reads a whole index of size bytes from in, checking its signature with
// trust at the end. Entries are handed out only when everything holds: on
// any failure entries is left empty. The strings of the kept entries are
// bounded (kIndexKeptBudget bytes in all).
IndexRead readIndex(std::istream& in, uint64_t size, const TrustKeys& trust,
                    const IndexOptions& options, IndexHeader& header, std::vector<IndexEntry>& entries);
// The same for a file.
IndexRead readIndexFile(const std::string& path, const TrustKeys& trust, const IndexOptions& options,
                        IndexHeader& header, std::vector<IndexEntry>& entries);

// Bytes of names, texts and records the kept entries of one index may hold.
constexpr uint64_t kIndexKeptBudget = 64u << 20;

// A file name an index may carry: 1 to kMaxIndexFileName bytes of ASCII
// letters, digits and "._+-~", not starting with ".", ending in ".vpk" or
// ".kpk". Such a name is safe as a file name and as the last segment of a
// URL, and the upgrade run picks the file up.
bool validIndexFileName(const std::string& name);

// The SHA-256 as 64 lowercase hex digits.
std::string sha256Hex(const uint8_t digest[kSha256Size]);
