// Copies of files the run reads, staged as they are read: a package file
// kept as a stored image or the boot image is never moved into place by its
// path; what is kept is the copy of the bytes that were read and checked,
// with their SHA-256.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/hashing_stream.h"
#include "stage/manifest.h"
#include "stage/staged_file.h"

class StagedCopy {
 public:
  StagedCopy() : hashing_(file_) {}
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;

  // Creates the staged file of target (createStagedFile, with the size hint
  // for its place and owner-only permissions); false when it cannot be made.
  [[nodiscard]] bool open(Manifest& manifest, const std::string& target, uint32_t sizeHint);
  // Every byte written here goes to the staged file and into the digest.
  std::ostream& stream() { return hashing_; }
  // The target the file was staged for.
  const std::string& target() const { return target_; }
  // Gives the file mode (0 keeps it owner-only), then closes it. False
  // (errno set) when it was never opened, a write failed or the mode could
  // not be set; digest receives the SHA-256 of the bytes written.
  [[nodiscard]] bool close(uint8_t digest[platform::SHA256::kDigestSize], uint32_t mode = 0);
  // The copy is not kept: closed, its staged file deleted and its move
  // dropped (unless restaged elsewhere meanwhile).
  void discard(Manifest& manifest);

 private:
  StagedFile file_;
  HashingWriter hashing_;
  std::string target_;
  bool opened_ = false;
};

// Gives the move staged for from (a staged file, or a file moved into
// place) to the target to instead, untouched; an operation staged for to
// before gives way as stageOp has it. False when from has no move staged.
[[nodiscard]] bool restageMove(Manifest& manifest, const std::string& from, const std::string& to);
