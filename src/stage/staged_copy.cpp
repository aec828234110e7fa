#include "stage/staged_copy.h"

#include <unistd.h>

#include <cerrno>

#include "stage/staged_file.h"

bool StagedCopy::open(Manifest& manifest, const std::string& target, uint32_t sizeHint) {
  target_ = target;
  createStagedFile(file_, manifest, target, sizeHint, 0);
  opened_ = file_.is_open();
  return opened_;
}

bool StagedCopy::close(uint8_t digest[platform::SHA256::kDigestSize]) {
  hashing_.flush();
  hashing_.finish(digest);
  if (!opened_) {
    errno = EBADF;
    return false;
  }
  opened_ = false;
  bool written = static_cast<bool>(file_) && static_cast<bool>(hashing_);
  file_.close();
  if (written && !file_) written = false;
  if (!written && errno == 0) errno = EIO;
  return written;
}

void StagedCopy::discard(Manifest& manifest) {
  if (opened_) {
    file_.close();
    opened_ = false;
  }
  auto it = manifest.find(target_);
  if (it == manifest.end() || it->second.kind != FileOpKind::MoveStaged) return;
  unlink(it->second.source.c_str());
  manifest.erase(it);
}

bool restageMove(Manifest& manifest, const std::string& from, const std::string& to) {
  auto it = manifest.find(from);
  if (it == manifest.end() ||
      (it->second.kind != FileOpKind::Move && it->second.kind != FileOpKind::MoveStaged))
    return false;
  FileOp op = it->second;
  manifest.erase(it);
  stageOp(manifest, to, std::move(op));
  return true;
}
