#include "stage/clash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "stage/folders.h"
#include "stage/guard.h"
#include "ui/console.h"

namespace {

bool makesEntry(const FileOp& op) { return op.kind != FileOpKind::Remove; }

// The topmost folder on folder's way (folder itself included) that the
// lookup finds in state, below a folder that is present; empty for none.
std::string topmostIn(const std::string& folder, FolderState state) {
  std::string found;
  Folder handle;
  for (std::string at = folder; at.size() > 1 && lookUpFolder(at, handle) == state; at = folderOf(at))
    found = at;
  return found;
}

// The manifest's first operation below folder that makes an entry there.
std::string firstMadeBelow(const Manifest& manifest, const std::string& folder) {
  for (auto it = manifest.lower_bound(folder + "/"); it != manifest.end() && liesBelow(it->first, folder);
       ++it)
    if (makesEntry(it->second)) return it->first;
  return {};
}

// Checks that every folder on the way to folder is one when the moves run:
// those that stand are; a file on the way must be removed by the manifest
// first; a folder to be made must not be a file the manifest makes.
bool folderClear(const Manifest& manifest, const std::string& folder, const std::string& target,
                 Clash& clash) {
  Folder handle;
  // The folders from folder up to (not including) stopAt are made by the
  // moves.
  std::string stopAt;
  switch (lookUpFolder(folder, handle)) {
    case FolderState::Present: return true;
    case FolderState::Missing: stopAt = folderOf(topmostIn(folder, FolderState::Missing)); break;
    case FolderState::Blocked: {
      const std::string file = topmostIn(folder, FolderState::Blocked);
      auto it = manifest.find(file);
      if (file.empty() || it == manifest.end() || makesEntry(it->second)) {
        clash = {ClashKind::FileOnTheWay, target, file};
        return false;
      }
      // Removed before the moves: what lies below it is made anew.
      stopAt = file;
      break;
    }
    case FolderState::Refused: {
      // Behind a link; a path outside the places is refused elsewhere.
      const std::string link = topmostIn(folder, FolderState::Refused);
      Folder above;
      struct stat st;
      if (link.empty() || lookUpFolder(folderOf(link), above) != FolderState::Present || !above ||
          fstatat(above->fd.get(), nameOf(link).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISLNK(st.st_mode))
        return true;
      clash = {ClashKind::LinkOnTheWay, target, link};
      return false;
    }
  }
  for (std::string at = folder; at != stopAt && at.size() > 1; at = folderOf(at)) {
    auto it = manifest.find(at);
    if (it != manifest.end() && makesEntry(it->second)) {
      clash = {ClashKind::FileOnTheWay, target, at};
      return false;
    }
  }
  return true;
}

std::string ofOwner(const PathOwners* owners, const std::string& path) {
  const std::string owner = owners != nullptr ? owners->ownerOf(path) : std::string();
  return escapeControls(path) + (owner.empty() ? "" : " of " + owner);
}

}  // namespace

bool findClash(const Manifest& manifest, Clash& clash) {
  // Targets come in path order: a folder checked clear serves its files.
  std::string clearFolder;
  for (const auto& [target, op] : manifest) {
    if (!makesEntry(op)) continue;
    Folder parent;
    const FolderState state = folderFor(target, parent);
    const std::string folder = folderOf(target);
    if (folder != clearFolder) {
      if (!folderClear(manifest, folder, target, clash)) return true;
      clearFolder = folder;
    }
    struct stat st;
    if (state == FolderState::Present && parent &&
        fstatat(parent->fd.get(), nameOf(target).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      clash = {ClashKind::FolderInPlace, target, firstMadeBelow(manifest, target)};
      return true;
    }
  }
  return false;
}

std::string clashText(const Clash& clash, const PathOwners* owners) {
  switch (clash.kind) {
    case ClashKind::FileOnTheWay:
      return ofOwner(owners, clash.path) + " needs a folder where " + ofOwner(owners, clash.blocker) +
             " is a file";
    case ClashKind::LinkOnTheWay:
      return ofOwner(owners, clash.path) + " needs a folder where " + escapeControls(clash.blocker) +
             " is a link";
    case ClashKind::FolderInPlace: {
      std::string below = clash.blocker;
      if (below.empty() && owners != nullptr) below = owners->ownedBelow(clash.path);
      if (below.empty()) return escapeControls(clash.path) + ": Is a directory";
      return ofOwner(owners, below) + " needs a folder where " + ofOwner(owners, clash.path) +
             " is a file";
    }
  }
  return {};
}
