#include "stage/checkpoint.h"

#include <unistd.h>

ManifestCheckpoint::ManifestCheckpoint(Manifest& manifest) : saved_(manifest) {
  for (auto& [target, op] : manifest) {
    if (op.kind != FileOpKind::MoveStaged) continue;
    temporaries_.insert(op.source);
    op.kind = FileOpKind::Move;
  }
}

void ManifestCheckpoint::keep(Manifest& manifest) const {
  std::set<std::string> used;
  for (auto& [target, op] : manifest) {
    if (op.kind == FileOpKind::Move && temporaries_.count(op.source) != 0) {
      op.kind = FileOpKind::MoveStaged;
      used.insert(op.source);
    }
  }
  for (const std::string& path : temporaries_)
    if (used.count(path) == 0) unlink(path.c_str());
}

void ManifestCheckpoint::drop(Manifest& manifest) const {
  for (const auto& [target, op] : manifest)
    if (op.kind == FileOpKind::MoveStaged && temporaries_.count(op.source) == 0)
      unlink(op.source.c_str());
  manifest = saved_;
}
