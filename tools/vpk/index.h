// The repository index (its format: package/index.h): building one from a
// folder of package files, the parts of its entries, and checking and
// printing one.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "package/index.h"
#include "vpk/inspect.h"
#include "vpk/writer.h"

namespace vpk {

// Part data and parts, in file order, of the index header and of one entry.
std::string indexHeaderData(const IndexHeader& header);
std::vector<Part> indexEntryParts(const IndexEntry& entry);
// A whole index in memory (for tests): digest selector, header, the entries
// in the order given, a full signature part, signed.
Container indexContainer(const IndexHeader& header, const std::vector<IndexEntry>& entries,
                         const Signer& signer);

// The entry of one package file: its header records, size and SHA-256.
// Every package of the file must carry a signature the installer accepts
// with trust (on a system that is not secure); false with the reason if not,
// or when the file is no good package file.
[[nodiscard]] bool readIndexEntry(const std::string& path, const std::string& fileName,
                                  const TrustKeys& trust, IndexEntry& entry, std::string* error);

struct IndexRequest {
  std::string directory;
  std::string output;               // the index file written; "-": standard output
  uint32_t date = 0;                // seconds since 1970
  std::optional<uint32_t> serial;   // none: the date
};

// Writes the signed index of every package file (*.vpk, *.kpk, not starting
// with ".") of the folder, in byte-wise order of file names, one file read at
// a time. The output (see OutputTarget) appears only when complete, and is
// refused when the file already there is an index with a higher serial.
[[nodiscard]] bool writeIndex(const IndexRequest& request, const TrustKeys& trust, const Signer& signer,
                              size_t& entries, std::string* error);

// Reads an index with every entry and its notes, and prints it; the result
// says whether it is whole and its signature is valid.
IndexRead printIndex(const std::string& path, const TrustKeys& trust, std::ostream& out, Format format);

// vpk index ...: the command (arguments after "index"); returns the exit status.
int runIndexCommand(const std::vector<std::string>& args);

}  // namespace vpk
