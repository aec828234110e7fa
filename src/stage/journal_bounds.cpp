/*
 * Checks one journal record against the operations a commit writes, giving a short reason when it
 * lies outside them and null when it lies within. The target, with a removal's one ending slash
 * dropped, must not be a staging place itself, must belong to flash, the boot mount or the
 * read-write place, must have only plain names below that place, and must not be in the
 * installer's folder there. Then the kind decides what the source may be: a removal needs none, a
 * move must come from a staged name, and a link must be a stored image that leads to the boot
 * image.
 */
#include "stage/journal_bounds.h"

#include <string_view>

#include "model/layout.h"
#include "model/package.h"

namespace {

// A stored image is kDatabaseRoot + package name + kStoredImage.
constexpr std::string_view kStoredImage = "/image";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

enum class Names { Plain, Empty, Dot };

// The names of a relative path, between its slashes.
Names namesOf(std::string_view path) {
  // Walks the names one slash at a time and stops at the first one that is not plain. For example,
  // "a/b" gives Plain; "a//b", "a/" and "" give Empty; "a/../b" gives Dot.
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    const std::string_view name =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (name.empty()) return Names::Empty;
    if (name == "." || name == "..") return Names::Dot;
    if (slash == std::string_view::npos) return Names::Plain;
    start = slash + 1;
  }
}

// A name of the shape createStagingFile gives: "tmp" and six letters or
// digits.
bool stagingName(std::string_view name) {
  // Nine characters: "tmp" followed by six ASCII letters or digits. For example, "tmpAb12Cd"
  // passes, while "tmp_ab123" and "tmpabc" fail.
  if (name.size() != 9 || !startsWith(name, "tmp")) return false;
  for (size_t i = 3; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// A staged file of the staging folder of place, or a staged folder there, or
// a file of one (with within).
bool stagedIn(std::string_view source, const char* place, bool within) {
  // Accepts folder + "/" + a staging name on its own. With within, it also accepts that name
  // followed by a plain relative path, such as ".../tmpabc123/x/y".
  const std::string folder = layout::stagingFolder(place) + "/";
  if (!startsWith(source, folder)) return false;
  const std::string_view rest = source.substr(folder.size());
  const size_t slash = rest.find('/');
  if (!stagingName(rest.substr(0, slash))) return false;
  return slash == std::string_view::npos ||
         (within && namesOf(rest.substr(slash + 1)) == Names::Plain);
}

}  // namespace

const char* outOfJournalBounds(const std::string& target, const FileOp& op) {
  std::string_view path = target;
  // Only a removal may end in a slash, and "/" itself is kept whole. Any other kind of target that
  // ends in a slash leaves an empty last name and is refused below.
  if (op.kind == FileOpKind::Remove && path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  for (const char* place : layout::kStagingPlaces)
    if (path == place) return "target is a place";
  const std::string place = layout::placeOf(std::string(path));
  if (place != layout::kFlash && place != layout::kBootMount && place != layout::kReadWrite)
    return "target outside /flash and /rw";
  // The part of the path after the place and its slash, which is checked name by name.
  const std::string_view below = path.substr(place.size() + 1);
  switch (namesOf(below)) {
    case Names::Empty: return "target with an empty component";
    case Names::Dot: return "target with a . or .. component";
    case Names::Plain: break;
  }
  // Skips the first character of kInstallerFolder so that it compares with the first name below
  // the place.
  const std::string_view installerFolder = layout::kInstallerFolder + 1;
  if (below.substr(0, below.find('/')) == installerFolder) return "target in the installer's folder";

  switch (op.kind) {
    case FileOpKind::Remove: return nullptr;
    case FileOpKind::Move:
    // Both kinds are checked alike, since a journal reads every move back as MoveStaged.
    case FileOpKind::MoveStaged:
      if (stagedIn(op.source, place.c_str(), true) ||
          stagedIn(op.source, layout::kStaging, false) ||
          stagedIn(op.source, layout::kFallbackStaging, false))
        return nullptr;
      return "source not a staged file";
    case FileOpKind::Symlink: {
      const std::string_view root = layout::kDatabaseRoot;
      // The target must be kDatabaseRoot + name + "/image". The size check comes first, so the
      // name taken between them is never empty and the substr calls stay in range. For example,
      // root + "pkg/image" gives the name "pkg".
      if (path.size() <= root.size() + kStoredImage.size() || !startsWith(path, root) ||
          path.substr(path.size() - kStoredImage.size()) != kStoredImage ||
          !validPackageName(std::string(
              path.substr(root.size(), path.size() - root.size() - kStoredImage.size()))))
        return "link not at a stored image";
      return op.source == layout::kBootImage ? nullptr : "link not to the boot image";
    }
  }
  // Reached only when the kind is none of the enumerators, for instance a kind byte read back as
  // another number.
  return "malformed record";
}
