// Building package and bundle files from their descriptions: first a plan
// (every description read, every source file found and measured), then the
// file, written in one streaming pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vpk/description.h"
#include "vpk/writer.h"

namespace vpk {

enum class BuildResult {
  Ok,
  BadDescription,  // the description, or a file or member it names, is unusable
  Failed,          // reading a source or writing the output failed
};

// One payload entry with the file its data come from.
struct PlannedEntry {
  uint16_t mode = 0;
  uint8_t hardwareClass = 0;
  std::string name;    // path in the package
  std::string source;  // path of the source file
  uint64_t size = 0;
  size_t line = 0;     // of the description line that gives it
};

struct PackagePlan {
  std::string descriptionPath;
  Description description;
  std::vector<PlannedEntry> entries;
  std::string bulkSource;  // empty: an empty bulk data part (when image-only)
  uint64_t bulkSize = 0;
};

struct BuildPlan {
  DescriptionKind kind = DescriptionKind::Package;
  PackagePlan top;                   // the package, or the bundle's own header
  std::vector<PackagePlan> members;  // a bundle's members, in order
};

// Reads the description at path (and a bundle's member descriptions), and
// finds every source file. Paths in a description are relative to its
// directory. A description without a build time gets SOURCE_DATE_EPOCH (an
// error when that is not a number), or else the current time.
BuildResult planBuild(const std::string& path, DescriptionKind kind, BuildPlan& plan,
                      std::string* error);

// The name of an input file of the plan (a description, a payload or bulk
// data source) that is the same file as path; empty when none is.
std::string inputNamedBy(const BuildPlan& plan, const std::string& path);

// What will surprise about the plan's file, one message each, naming the
// description (and line) it comes from: a bundle without image-only, a member
// that depends on a later member, a package without files, a note that is
// never shown or holds control characters, a signature the installer's policy
// refuses.
std::vector<std::string> buildWarnings(const BuildPlan& plan);

// Whether any package of the plan carries a signature.
bool needsSigning(const BuildPlan& plan);

// Writes the file of the plan to output (a new or regular file, which it
// appears in only when complete, or "-", standard output; see OutputTarget).
// signer may be empty when nothing is signed.
BuildResult writeBuild(const BuildPlan& plan, const Signer& signer, const std::string& output,
                       std::string* error);

}  // namespace vpk
