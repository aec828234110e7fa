// The manifest: every file change of a run, staged as one operation per
// target path and applied at the end (commit), dropped (discard) or saved as
// text for a later run.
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

// Saves the manifest as text. Fails (and writes nothing) when a path holds a
// blank or a control character, which the text form cannot carry.
[[nodiscard]] bool writeManifest(const Manifest& manifest, const std::string& path);

// True when every path of the manifest can be written to the text form.
bool manifestRepresentable(const Manifest& manifest);

// Applies every operation: removals and links first, then moves. Returns the
// number of operations that failed (each reported as it happens); the
// temporary file of a staged move that failed is deleted.
size_t commitManifest(const Manifest& manifest, bool spinner);

// Deletes the temporary sources of MoveStaged entries and empties the manifest.
void discardManifest(Manifest& manifest);

// Copies a regular file onto target (used for moves across file systems),
// never through a link in the target's place. Returns false when the copy did
// not complete or the target may not be changed.
bool copyFile(const std::string& source, const std::string& target, bool spinner);
