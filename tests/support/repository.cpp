/*
 * Makes repository index fixtures. A single entry comes from writing package bytes to a scratch
 * directory and reading them back with the index reader under the built-in trust. Whole signed
 * indexes are built from lists of entries, and describeEntries flattens entries and their members
 * into lines for exact comparison.
 */
#include "support/repository.h"

#include <gtest/gtest.h>

#include "model/version.h"
#include "package/trust.h"
#include "support/scratch.h"
#include "vpk/index.h"
#include "vpk/signing.h"

IndexEntry indexEntryOf(const std::string& fileName, const std::string& bytes) {
  ScratchDir dir;
  writeFile(dir / fileName, bytes);
  IndexEntry entry;
  std::string error;
  // A failed read is a non-fatal test failure showing the reader's error, and whatever the entry
  // holds is still returned.
  EXPECT_TRUE(vpk::readIndexEntry(dir / fileName, fileName, builtinTrust(), entry, &error)) << error;
  return entry;
}

vpk::Container indexContainerOf(const std::vector<IndexEntry>& entries, uint32_t serial, uint32_t date) {
  // The header's entry count is taken from the list, so it matches the entries written.
  IndexHeader header{kIndexFormat, serial, date, static_cast<uint32_t>(entries.size())};
  return vpk::indexContainer(header, entries, vpk::makeSigner(vpk::devSigningKey()));
}

std::string indexFileOf(const std::vector<IndexEntry>& entries, uint32_t serial, uint32_t date) {
  return vpk::serialise(indexContainerOf(entries, serial, date));
}

namespace {

std::string records(const char* label, const std::vector<DependencyRecord>& list) {
  std::string text;
  for (const DependencyRecord& d : list)
    text += std::string(" ") + label + ":" + d.name + "/" + std::to_string(d.minVersion) + "/" +
            std::to_string(d.maxVersion) + "/" + std::to_string(d.priority);
  return text;
}

// Dependency, provide and conflict records each follow as name/min/max/priority.
std::string recordLine(const PackageInfo& p) {
  return packageText(p) + " built " + std::to_string(p.buildTime) + " flags " + std::to_string(p.flags) +
         " arch [" + p.architecture + "] note [" + p.note + "]" + records("dep", p.depends) +
         records("prov", p.provides) + records("conf", p.conflicts);
}

}  // namespace

std::string describeEntries(const std::vector<IndexEntry>& entries) {
  std::string text;
  for (const IndexEntry& e : entries) {
    // Only the first 8 hex digits of the digest go into the line.
    text += e.fileName + " " + std::to_string(e.fileSize) + " " + sha256Hex(e.sha256).substr(0, 8) + " " +
            (e.isBundle ? "bundle " : "") + (e.imageOnly ? "image-only " : "") +
            (e.unrecorded ? "unrecorded " : "") + recordLine(e) + records("list", e.memberList) + "\n";
    // Bundle members get indented lines of their own beneath their bundle's line.
    for (const auto& m : e.members) text += "  member " + recordLine(*m) + "\n";
  }
  return text;
}
