/*
 * Saves the manifest and turns its staged moves into plain moves, recording their sources, so the
 * step's own staged moves stand apart from them; keep or drop then restores the marking or the
 * copy.
 */
#include "stage/checkpoint.h"

#include <utility>
#include <vector>

#include "stage/staging_area.h"

ManifestCheckpoint::ManifestCheckpoint(Manifest& manifest) : saved_(manifest) {
  // Collected first, then set, so the manifest is not changed while it is iterated.
  std::vector<std::pair<std::string, std::string>> staged;
  for (const auto& [target, op] : manifest)
    if (op.kind == FileOpKind::MoveStaged) staged.emplace_back(target, op.source);
  for (const auto& [target, source] : staged) {
    temporaries_.insert(source);
    manifest.set(target, {FileOpKind::Move, source});
  }
}

void ManifestCheckpoint::keep(Manifest& manifest) const {
  std::set<std::string> used;
  std::vector<std::pair<std::string, std::string>> restored;
  for (const auto& [target, op] : manifest)
    if (op.kind == FileOpKind::Move && temporaries_.count(op.source) != 0)
      restored.emplace_back(target, op.source);
  for (const auto& [target, source] : restored) {
    manifest.set(target, {FileOpKind::MoveStaged, source});
    used.insert(source);
  }
  // A recorded temporary that no move still uses was replaced by the step and is deleted.
  for (const std::string& path : temporaries_)
    if (used.count(path) == 0) removeStagedFile(path);
}

void ManifestCheckpoint::drop(Manifest& manifest) const {
  for (const auto& [target, op] : manifest)
    if (op.kind == FileOpKind::MoveStaged && temporaries_.count(op.source) == 0)
      removeStagedFile(op.source);
  manifest = saved_;
}
