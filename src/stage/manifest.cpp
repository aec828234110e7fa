/*
 * Holds the manifest's entries and their text form. Each operation is kept in the PackedMap under
 * its target, with a value of one kind byte followed by the source; the iterator unpacks the
 * current entry into a pair each time it moves. stageOp is the path by which staging replaces an
 * entry, and it deletes a superseded staged temporary file. readManifest passes every line through
 * stageOp, and writeManifest saves the map back in the same one-line-per-operation form, through a
 * draft that is renamed into place.
 */
#include "stage/manifest.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/fd_writer.h"
#include "platform/files.h"
#include "stage/guard.h"
#include "stage/staging_area.h"

namespace {

// Control characters and DEL are always refused, and a blank is refused unless blankAllowed.
// Targets get no blank because the text form splits on blanks; the source is the last field, so it
// may hold blanks.
bool unsafeInText(const std::string& text, bool blankAllowed) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F || (!blankAllowed && c == ' ')) return true;
  return false;
}

// An operation as the map holds it: its kind in one byte, then the source.
std::string packed(const FileOp& op) {
  // Every kind value (0, 1, 3, 4) fits in the one leading byte.
  std::string value(1, static_cast<char>(op.kind));
  value += op.source;
  return value;
}

}  // namespace

void Manifest::const_iterator::load() {
  // At the end nothing is unpacked. Otherwise value[0] exists, because packed() always writes the
  // kind byte.
  if (at_ == end_) return;
  current_.first.assign(at_->key);
  const std::string& value = at_->value;
  current_.second.kind = static_cast<FileOpKind>(static_cast<unsigned char>(value[0]));
  current_.second.source.assign(value, 1, std::string::npos);
}

bool Manifest::emplace(const std::string& target, const FileOp& op) {
  return ops_.add(target, packed(op));
}

void Manifest::set(const std::string& target, const FileOp& op) { (void)ops_.put(target, packed(op)); }

void stageOp(Manifest& manifest, const std::string& target, FileOp op) {
  auto it = manifest.find(target);
  // The old temporary file is deleted only when a MoveStaged entry is replaced by a different
  // source. If the same source is staged again, deleting it would remove the very file the new
  // entry still needs.
  if (it != manifest.end() && it->second.kind == FileOpKind::MoveStaged &&
      it->second.source != op.source)
    removeStagedFile(it->second.source);
  manifest.set(target, op);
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
    // Reading ends at end of file or at the first empty line.
    if (!std::getline(in, line) || line.empty()) break;
    std::string fields[3];
    size_t count = 0;
    size_t start = 0;
    // Splits at no more than the first two blanks, and the rest of the line becomes the third
    // field, blanks included. For example, "M a/b c d" gives "M", "a/b" and "c d", while "U x"
    // gives two fields and leaves start at npos.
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
    // Lines with any other letter are skipped without ending the read. An "M" line comes back as a
    // plain Move, not as MoveStaged.
    if (kind == "U") {
      stageOp(manifest, fields[1], {FileOpKind::Remove, {}});
    } else if (kind == "L" || kind == "M") {
      // A link or move line that has no source ends the read.
      if (count < 3) break;
      stageOp(manifest, fields[1],
              {kind == "L" ? FileOpKind::Symlink : FileOpKind::Move, fields[2]});
    }
  }
}

bool manifestRepresentable(const Manifest& manifest) {
  for (const auto& [target, op] : manifest) {
    if (target.empty() || unsafeInText(target, false)) return false;
    // A removal's source is never written, so it is not checked.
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
    FdWriter out;
    if (!openForWriting(out, draft, std::ios::trunc)) return false;
    for (const auto& [target, op] : manifest) {
      switch (op.kind) {
        case FileOpKind::Remove: out << "U " << target << "\n"; break;
        case FileOpKind::Symlink: out << "L " << target << " " << op.source << "\n"; break;
        case FileOpKind::Move:
        case FileOpKind::MoveStaged: out << "M " << target << " " << op.source << "\n"; break;
      }
    }
    // When the close fails, the draft is unlinked so that no partial file is left at path +
    // ".new".
    if (!out.close()) {
      unlink(draft.c_str());
      return false;
    }
  }
  if (renameFile(draft, path)) return true;
  unlink(draft.c_str());
  return false;
}

void discardManifest(Manifest& manifest) {
  // The staged files are removed first and the staged folders after them, before the map is
  // emptied.
  for (const auto& [target, op] : manifest)
    if (op.kind == FileOpKind::MoveStaged) removeStagedFile(op.source);
  removeStagedFolders();
  manifest.clear();
}
