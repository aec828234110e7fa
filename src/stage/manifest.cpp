#include "stage/manifest.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/files.h"
#include "stage/guard.h"

namespace {

bool unsafeInText(const std::string& text, bool blankAllowed) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F || (!blankAllowed && c == ' ')) return true;
  return false;
}

}  // namespace

void stageOp(Manifest& manifest, const std::string& target, FileOp op) {
  auto it = manifest.find(target);
  if (it == manifest.end()) {
    manifest.emplace(target, std::move(op));
    return;
  }
  if (it->second.kind == FileOpKind::MoveStaged && it->second.source != op.source)
    unlink(it->second.source.c_str());
  it->second = std::move(op);
}

void stageMove(Manifest& manifest, const std::string& source, const std::string& target) {
  stageOp(manifest, target, {FileOpKind::Move, source});
}

void stageSymlink(Manifest& manifest, const std::string& contents, const std::string& target) {
  stageOp(manifest, target, {FileOpKind::Symlink, contents});
}

void readManifest(Manifest& manifest, const std::string& path) {
  std::ifstream in(path);
  if (!in) return;
  std::string line;
  while (in.good()) {
    if (!std::getline(in, line) || line.empty()) break;
    std::string fields[3];
    size_t count = 0;
    size_t start = 0;
    while (count < 2) {
      size_t blank = line.find(' ', start);
      fields[count++] = line.substr(start, blank == std::string::npos ? blank : blank - start);
      if (blank == std::string::npos) {
        start = std::string::npos;
        break;
      }
      start = blank + 1;
    }
    if (start != std::string::npos) fields[count++] = line.substr(start);
    // A target must name something; an empty one is as malformed as a missing one.
    if (count < 2 || fields[1].empty()) break;
    const std::string& kind = fields[0];
    if (kind == "U") {
      stageOp(manifest, fields[1], {FileOpKind::Remove, {}});
    } else if (kind == "L" || kind == "M") {
      if (count < 3) break;
      stageOp(manifest, fields[1],
              {kind == "L" ? FileOpKind::Symlink : FileOpKind::Move, fields[2]});
    }
  }
}

bool manifestRepresentable(const Manifest& manifest) {
  for (const auto& [target, op] : manifest) {
    if (target.empty() || unsafeInText(target, false)) return false;
    if (op.kind != FileOpKind::Remove && unsafeInText(op.source, true)) return false;
  }
  return true;
}

bool writeManifest(const Manifest& manifest, const std::string& path) {
  if (!manifestRepresentable(manifest)) return false;
  // Written whole beside its place and renamed there: a run cut while
  // saving leaves no manifest, never part of one.
  const std::string draft = path + ".new";
  {
    std::ofstream out;
    if (!openForWriting(out, draft, std::ios::trunc)) return false;
    for (const auto& [target, op] : manifest) {
      switch (op.kind) {
        case FileOpKind::Remove: out << "U " << target << "\n"; break;
        case FileOpKind::Symlink: out << "L " << target << " " << op.source << "\n"; break;
        case FileOpKind::Move:
        case FileOpKind::MoveStaged: out << "M " << target << " " << op.source << "\n"; break;
      }
    }
    out.close();
    if (!out) {
      unlink(draft.c_str());
      return false;
    }
  }
  if (rename(draft.c_str(), path.c_str()) == 0) return true;
  unlink(draft.c_str());
  return false;
}

void discardManifest(Manifest& manifest) {
  for (const auto& [target, op] : manifest)
    if (op.kind == FileOpKind::MoveStaged) unlink(op.source.c_str());
  manifest.clear();
}
