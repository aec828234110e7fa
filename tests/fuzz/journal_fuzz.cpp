// The commit journal reader and the recovery that applies it. The input's
// first byte is the record count and the rest the records; the harness adds
// the head and the trailer with its digest, so that the record parser is
// reached (a digest cannot be guessed). The raw input is also read as a
// whole journal. A journal read back must hold only what the installer's
// commits write (checked here on its own terms, not with the reader's code),
// encode and decode to the same operations, and finishing it must stay
// within the root's places.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/target.h"
#include "model/layout.h"
#include "stage/commit.h"
#include "stage/journal.h"
#include "ui/console.h"

namespace {

void sameOperations(const Manifest& a, const Manifest& b) {
  if (a.size() != b.size()) std::abort();
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
    if (x->first != y->first || x->second.kind != y->second.kind ||
        x->second.source != y->second.source)
      std::abort();
}

using Names = std::vector<std::string>;

// The names of an absolute path; false when it is not one or any name is
// empty, "." or "..".
bool namesOf(const std::string& path, Names& names) {
  names.clear();
  if (path.empty() || path[0] != '/') return false;
  std::string name;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') {
      name += path[i];
      continue;
    }
    if (name.empty() || name == "." || name == "..") return false;
    names.push_back(name);
    name.clear();
  }
  return true;
}

bool stagedName(const std::string& name) {
  if (name.size() != 9 || name.compare(0, 3, "tmp") != 0) return false;
  for (size_t i = 3; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool startsWith(const Names& names, const Names& prefix) {
  if (names.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (names[i] != prefix[i]) return false;
  return true;
}

// Aborts unless every operation is one the installer's commits write: a
// target below /flash (its boot partition included) or /rw, outside the
// installer's own folders; a move from a staged file (or a staged folder or
// its file) of the target's place, or from a staged file waiting in RAM; a
// link only at a stored image, to the boot image.
void withinBounds(const Manifest& ops) {
  Names target;
  Names source;
  for (const auto& [path, op] : ops) {
    std::string trimmed = path;
    if (op.kind == FileOpKind::Remove && trimmed.size() > 1 && trimmed.back() == '/')
      trimmed.pop_back();
    if (!namesOf(trimmed, target)) std::abort();
    Names place;
    if (startsWith(target, {"flash", "boot"}))
      place = {"flash", "boot"};
    else if (startsWith(target, {"flash"}) || startsWith(target, {"rw"}))
      place = {target[0]};
    else
      std::abort();
    if (target.size() <= place.size() || target[place.size()] == ".installer") std::abort();

    if (op.kind == FileOpKind::Move || op.kind == FileOpKind::MoveStaged) {
      if (!namesOf(op.source, source)) std::abort();
      Names staging = place;
      staging.insert(staging.end(), {".installer", "staged"});
      const bool beside = startsWith(source, staging) && source.size() > staging.size() &&
                          stagedName(source[staging.size()]);
      const bool inRam = source.size() == 4 && (source[0] == "ram" || source[0] == "tmp") &&
                         source[1] == ".installer" && source[2] == "staged" && stagedName(source[3]);
      if (!beside && !inRam) std::abort();
    } else if (op.kind == FileOpKind::Symlink) {
      if (target.size() != 5 || !startsWith(target, {"flash", "var", "pdb"}) ||
          target[4] != "image" || target[3][0] == '.' || target[3] == "image" ||
          op.source != "/flash/bootimage")
        std::abort();
    } else if (op.kind != FileOpKind::Remove) {
      std::abort();
    }
  }
}

}  // namespace

FUZZ_TARGET(journal) {
  Manifest raw;
  std::string reason;
  if (decodeJournal(std::string(reinterpret_cast<const char*>(data), size), raw, reason) ==
      JournalRead::Valid)
    withinBounds(raw);
  if (size == 0) return;

  std::string bytes = sealJournal(
      kJournalHead + std::string(reinterpret_cast<const char*>(data) + 1, size - 1), data[0]);
  Manifest ops;
  if (decodeJournal(bytes, ops, reason) != JournalRead::Valid) return;
  withinBounds(ops);
  Manifest again;
  if (decodeJournal(encodeJournal(ops), again, reason) != JournalRead::Valid) std::abort();
  sameOperations(ops, again);

  fuzz::writeFile("/flash/.installer/staged/tmpAAAAAA", data, size);
  fuzz::writeFile(layout::kJournal, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Console console;
  console.quiet = true;
  (void)finishJournal(console);
}
