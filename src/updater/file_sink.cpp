/*
 * Writes a fetched body to one file of a folder: begin opens it (fresh unless partial), write
 * appends while counting held bytes against the limit, and finish syncs and closes; error and
 * tooLarge record why a call stopped.
 */
#include "updater/file_sink.h"

#include <unistd.h>

#include <cerrno>

bool FileSink::begin(bool partial) {
  fd_ = folder_.openAppend(name_, !partial);
  if (!fd_) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  held_ = partial ? from_ : 0;
  if (progress_) progress_(held_);
  return true;
}

bool FileSink::write(const char* data, size_t size) {
  if (held_ + size > limit_) {
    tooLarge_ = true;
    return false;
  }
  if (!writeAll(fd_.get(), data, size)) {
    error_ = errno;
    return false;
  }
  held_ += size;
  if (progress_) progress_(held_);
  return true;
}

bool FileSink::finish() {
  if (!fd_) return true;
  if (fsync(fd_.get()) != 0 || fd_.close() != 0) {
    error_ = errno;
    return false;
  }
  return true;
}
