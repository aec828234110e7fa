// Package descriptions: the text a person writes to have vpk build a package
// or a bundle. One "key: value" line per setting; "#" starts a comment line.
// docs/vpk.md describes every key with a full example.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/package.h"
#include "vpk/writer.h"

namespace vpk {

// Where payload entries come from: one file ("file:" line) or every regular
// file below a directory ("files:" line).
struct PayloadSource {
  enum class Kind { File, Tree };
  Kind kind = Kind::File;
  uint8_t hardwareClass = 0;  // 0: every machine
  uint16_t mode = 0;          // File: the entry's whole mode; Tree: taken from each file
  std::string name;           // File: the path in the package; Tree: prefix of the paths, may be empty
  std::string source;         // as written, relative to the description's directory
  size_t line = 0;            // of the description, for messages
};

enum class DescriptionKind { Package, Bundle };

struct Description {
  // Header and metadata parts. payload and bulkData stay empty: the files
  // they come from are read only when the package is written.
  PackageRecipe recipe;
  bool buildTimeSet = false;          // else the build time is the time of building
  uint32_t magic = kPackageMagic;
  bool magicSet = false;
  bool digestSet = false;
  std::vector<PayloadSource> payload;  // empty: no payload part
  bool imageOnly = false;              // a bulk data part is written
  std::optional<std::string> bulkData;  // its contents come from this file; else it is empty
  size_t bulkDataLine = 0;
  // Bundles only.
  std::vector<std::string> members;  // member descriptions, relative to this one
  std::vector<size_t> memberLines;   // where each is named
  std::map<std::string, size_t> keyLines;  // the first line of each key given
  std::optional<std::vector<DependencyRecord>> memberList;
};

// Parses a description. What it leaves unsaid: SHA-256 digest, legacy and
// EdDSA signature, flags 0, no architecture part (the installer then takes
// "i386"), the ordinary package magic. Errors name the place as "<sourceName>:<line>: ".
[[nodiscard]] bool parseDescription(std::string_view text, std::string_view sourceName,
                                    DescriptionKind kind, Description& out, std::string* error);

// One dependency record as a description writes it:
//   NAME [>= VERSION] [<= VERSION] [= VERSION] [priority N]
// Bounds are inclusive; a missing bound is open.
[[nodiscard]] bool parseRecord(std::string_view text, DependencyRecord& record, std::string* error);

// A path inside a package as the installer takes it: not empty, no directory
// at its end, no empty, "." or ".." component, no control byte, at most
// kMaxEntryNameSize bytes, nowhere the installer or the updater keeps its own
// state (layout::kStatePaths). The problem says why a path is refused; empty when it is fine.
std::string payloadNameProblem(const std::string& name);
bool validPayloadName(const std::string& name);

}  // namespace vpk
