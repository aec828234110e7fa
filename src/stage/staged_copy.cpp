/*
 * Stages a copy made while the run reads a file. open creates the staged file and its MoveStaged
 * entry, the bytes pass through the hashing stream into that file, and close finishes both the
 * digest and the file; discard undoes the entry. restageMove hands a staged move to another
 * target.
 */
#include "stage/staged_copy.h"

#include <sys/stat.h>

#include <cerrno>

#include "stage/staging_area.h"

bool StagedCopy::open(Manifest& manifest, const std::string& target, uint32_t sizeHint) {
  target_ = target;
  createStagedFile(file_, manifest, target, sizeHint, 0);
  opened_ = file_.is_open();
  return opened_;
}

bool StagedCopy::close(uint8_t digest[platform::SHA256::kDigestSize], uint32_t mode) {
  // The digest is finished before the open check, so the caller receives one even from a copy that
  // was never opened.
  hashing_.flush();
  hashing_.finish(digest);
  if (!opened_) {
    errno = EBADF;
    return false;
  }
  opened_ = false;
  bool written = static_cast<bool>(hashing_);
  int modeError = 0;
  // The mode is set only when every write succeeded. An fchmod error is saved and put back into
  // errno after the close, so that it wins over anything the close sets.
  if (written && mode != 0 && fchmod(file_.fd(), mode) != 0) {
    modeError = errno;
    written = false;
  }
  if (!file_.close()) written = false;
  if (modeError != 0) errno = modeError;
  // A failure that left errno at zero is reported as EIO, so a false result always comes with an
  // error code.
  if (!written && errno == 0) errno = EIO;
  return written;
}

void StagedCopy::discard(Manifest& manifest) {
  if (opened_) {
    file_.close();
    opened_ = false;
  }
  auto it = manifest.find(target_);
  // Nothing is removed when target_ no longer holds a MoveStaged entry, for example after
  // restageMove has taken it elsewhere.
  if (it == manifest.end() || it->second.kind != FileOpKind::MoveStaged) return;
  removeStagedFile(it->second.source);
  manifest.erase(target_);
}

bool restageMove(Manifest& manifest, const std::string& from, const std::string& to) {
  auto it = manifest.find(from);
  if (it == manifest.end() ||
      (it->second.kind != FileOpKind::Move && it->second.kind != FileOpKind::MoveStaged))
    return false;
  FileOp op = it->second;
  // from is erased before stageOp runs, so stageOp sees no old entry for this op, and the moved
  // file survives. Only an entry that was already staged for to can lose its own file.
  manifest.erase(from);
  stageOp(manifest, to, std::move(op));
  return true;
}
