// The manifest: every file change of a run, staged as one operation per
// target path and applied at the end (commit, stage/commit.h), dropped
// (discard) or saved as text for a later run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

enum class FileOpKind : uint32_t { Move = 0, MoveStaged = 1, Symlink = 3, Remove = 4 };

struct FileOp {
  FileOpKind kind = FileOpKind::Move;
  std::string source;  // file to move, link contents; empty for a removal
};

// Ordered by byte-wise comparison of target paths.
using Manifest = std::map<std::string, FileOp>;

// Inserts or replaces the operation of target; a replaced MoveStaged entry's
// temporary file is deleted.
void stageOp(Manifest& manifest, const std::string& target, FileOp op);
void stageMove(Manifest& manifest, const std::string& source, const std::string& target);
void stageSymlink(Manifest& manifest, const std::string& contents, const std::string& target);

// Adds the operations of a manifest file; stops at the first malformed line.
void readManifest(Manifest& manifest, const std::string& path);

// Saves the manifest as text: written to path + ".new", then renamed to
// path. Fails (and writes nothing) when a path holds a blank or a control
// character, which the text form cannot carry.
[[nodiscard]] bool writeManifest(const Manifest& manifest, const std::string& path);

// True when every path of the manifest can be written to the text form.
bool manifestRepresentable(const Manifest& manifest);

// Deletes the temporary sources of MoveStaged entries and empties the manifest.
void discardManifest(Manifest& manifest);
