/*
 * Gives a std::ostream over an owned descriptor. Buffer's put area is its 4096-byte array.
 * overflow, sync and large xsputn calls empty it through flushAll, and flushAll hands the bytes to
 * writeAll, which counts them and records the first errno through fail. FdWriter stays in badbit
 * until open hands it a descriptor. open and close both go through closeFile.
 */
#include "platform/fd_writer.h"

#include <cerrno>
#include <cstring>

FdWriter::Buffer::Buffer() { setp(space_.data(), space_.data() + space_.size()); }

void FdWriter::Buffer::reset(Fd fd) {
  fd_ = std::move(fd);
  written_ = 0;
  error_ = 0;
  setp(space_.data(), space_.data() + space_.size());
}

// Loops until every byte is taken, because write may accept only part. EINTR retries, and a zero
// return is recorded as ENOSPC so that the loop cannot spin.
bool FdWriter::Buffer::writeAll(const char* data, size_t size) {
  // After the first failure nothing more reaches the file, so the kept errno stays the first one.
  if (error_ != 0) return false;
  if (!fd_) {
    fail(EBADF);
    return false;
  }
  while (size > 0) {
    const ssize_t put = ::write(fd_.get(), data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      fail(put == 0 ? ENOSPC : errno);
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
    written_ += static_cast<uint64_t>(put);
  }
  return true;
}

bool FdWriter::Buffer::flushAll() {
  // The put area is reset before the write, so even a failed flush leaves the whole buffer free
  // again.
  const size_t pending = static_cast<size_t>(pptr() - pbase());
  setp(space_.data(), space_.data() + space_.size());
  // With nothing pending, the result still reports any earlier failure.
  return pending == 0 ? error_ == 0 : writeAll(space_.data(), pending);
}

int FdWriter::Buffer::closeFile() {
  bool ok = flushAll();
  if (fd_ && fd_.close() != 0) {
    fail(errno);
    ok = false;
  }
  // Returns the first recorded errno, which may come from a write rather than from close.
  return ok ? 0 : error_;
}

FdWriter::Buffer::int_type FdWriter::Buffer::overflow(int_type c) {
  if (!flushAll()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize FdWriter::Buffer::xsputn(const char* data, std::streamsize size) {
  if (size <= 0) return 0;
  const auto count = static_cast<size_t>(size);
  const auto room = static_cast<size_t>(epptr() - pptr());
  // Example: with 100 bytes pending, 4000 more do not fit the 3996 left, so the 100 are flushed
  // and the 4000 copied in. A write of 4096 or more always goes straight to the file.
  if (count <= room && count < space_.size()) {
    std::memcpy(pptr(), data, count);
    pbump(static_cast<int>(count));
    return size;
  }
  if (!flushAll()) return 0;
  if (count < space_.size()) {
    std::memcpy(pptr(), data, count);
    pbump(static_cast<int>(count));
    return size;
  }
  // Returning 0 makes the ostream set badbit.
  return writeAll(data, count) ? size : 0;
}

int FdWriter::Buffer::sync() { return flushAll() ? 0 : -1; }

FdWriter::FdWriter() : std::ostream(nullptr) {
  rdbuf(&buffer_);
  setstate(std::ios::badbit);  // nothing open yet
}

FdWriter::~FdWriter() { (void)buffer_.closeFile(); }

void FdWriter::open(Fd fd) {
  // Saved before closeFile, which can change errno.
  const int code = errno;  // of the open that made fd, when it failed
  const bool good = static_cast<bool>(fd);
  (void)buffer_.closeFile();
  buffer_.reset(std::move(fd));
  clear();
  if (!good) {
    buffer_.fail(code);
    setstate(std::ios::badbit);
    errno = code;
  }
}

bool FdWriter::close() {
  const bool wasOpen = is_open();
  const int code = buffer_.closeFile();
  // Closing a writer with nothing open counts as a failure with EBADF.
  if (code != 0 || !wasOpen) {
    setstate(std::ios::badbit);
    errno = code != 0 ? code : EBADF;
    return false;
  }
  return !fail();
}
