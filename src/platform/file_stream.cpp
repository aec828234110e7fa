#include "platform/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

// Put-back: the last byte handed out stays in front of the buffer.
namespace {
constexpr size_t kPutBack = 1;
}  // namespace

FdReadBuffer::FdReadBuffer(int fd, size_t bufferSize)
    : fd_(fd), size_(std::max<size_t>(bufferSize, 1)), buffer_(new char[kPutBack + size_]) {
  setg(buffer_.get(), buffer_.get() + kPutBack, buffer_.get() + kPutBack);
}

void FdReadBuffer::attach(int fd) {
  fd_ = fd;
  failed_ = false;
  setg(buffer_.get(), buffer_.get() + kPutBack, buffer_.get() + kPutBack);
}

size_t FdReadBuffer::readSome(char* out, size_t size) {
  if (fd_ < 0) return 0;
  for (;;) {
    ssize_t got = read(fd_, out, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    failed_ = true;
    return 0;
  }
}

FdReadBuffer::int_type FdReadBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  bool keep = gptr() > eback();
  char last = keep ? gptr()[-1] : '\0';
  char* start = buffer_.get() + kPutBack;
  size_t got = readSome(start, size_);
  if (got == 0) return traits_type::eof();
  if (keep) start[-1] = last;
  setg(keep ? start - 1 : start, start, start + got);
  return traits_type::to_int_type(*gptr());
}

// Compared as unsigned values: std::streamsize is 32 bits wide on 32-bit
// machines.
std::streamsize FdReadBuffer::xsgetn(char_type* out, std::streamsize count) {
  std::streamsize done = 0;
  while (done < count) {
    std::streamsize ready = egptr() - gptr();
    if (ready > 0) {
      std::streamsize n = std::min(ready, count - done);
      std::memcpy(out + done, gptr(), static_cast<size_t>(n));
      gbump(static_cast<int>(n));
      done += n;
      continue;
    }
    auto left = static_cast<uint64_t>(count - done);
    if (left < size_) {
      if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
      continue;
    }
    size_t got = readSome(out + done, static_cast<size_t>(std::min<uint64_t>(left, SSIZE_MAX)));
    if (got == 0) break;
    done += static_cast<std::streamsize>(got);
    char* start = buffer_.get() + kPutBack;
    start[-1] = out[done - 1];
    setg(start - 1, start, start);
  }
  return done;
}

std::streamsize FdReadBuffer::showmanyc() { return egptr() - gptr(); }

FdReadBuffer::pos_type FdReadBuffer::seekoff(off_type off, std::ios_base::seekdir direction,
                                            std::ios_base::openmode) {
  const pos_type refused(off_type(-1));
  if (fd_ < 0) return refused;
  off_t target;
  if (direction == std::ios_base::cur) {
    off_t here = lseek(fd_, 0, SEEK_CUR);
    if (here < 0) return refused;
    target = here - (egptr() - gptr()) + off;
  } else if (direction == std::ios_base::beg) {
    target = off;
  } else {
    off_t end = lseek(fd_, 0, SEEK_END);
    if (end < 0) return refused;
    target = end + off;
  }
  if (target < 0 || lseek(fd_, target, SEEK_SET) != target) return refused;
  setg(buffer_.get(), buffer_.get() + kPutBack, buffer_.get() + kPutBack);
  return pos_type(target);
}

FdReadBuffer::pos_type FdReadBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

FileReader::FileReader() : std::istream(nullptr) { rdbuf(&buffer_); }

FileReader::FileReader(int fd, size_t bufferSize) : std::istream(nullptr), buffer_(fd, bufferSize) {
  rdbuf(&buffer_);
}

bool FileReader::open(const std::string& path, FileAccept accept) {
  close();
  owned_ = openFile(path, O_RDONLY, accept);
  buffer_.attach(owned_.get());
  clear();
  if (!owned_) setstate(std::ios_base::failbit);
  return static_cast<bool>(owned_);
}

void FileReader::close() {
  buffer_.attach(-1);
  owned_.close();
}

FdWriteBuffer::FdWriteBuffer(size_t bufferSize)
    : size_(std::max<size_t>(bufferSize, 1)), buffer_(new char[size_]) {
  setp(buffer_.get(), buffer_.get() + size_);
}

void FdWriteBuffer::attach(int fd) {
  fd_ = fd;
  failed_ = false;
  setp(buffer_.get(), buffer_.get() + size_);
}

bool FdWriteBuffer::writeAll(const char* data, size_t size) {
  if (failed_) return false;
  if (fd_ < 0) {
    errno = EBADF;
    failed_ = true;
    return false;
  }
  while (size > 0) {
    ssize_t put = write(fd_, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      failed_ = true;
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

int FdWriteBuffer::sync() {
  bool ok = writeAll(pbase(), static_cast<size_t>(pptr() - pbase()));
  setp(buffer_.get(), buffer_.get() + size_);
  return ok ? 0 : -1;
}

FdWriteBuffer::int_type FdWriteBuffer::overflow(int_type c) {
  if (sync() != 0) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize FdWriteBuffer::xsputn(const char_type* data, std::streamsize count) {
  if (count <= 0) return 0;
  auto size = static_cast<size_t>(count);
  if (size <= static_cast<size_t>(epptr() - pptr())) {
    std::memcpy(pptr(), data, size);
    pbump(static_cast<int>(count));
    return count;
  }
  // Large writes go out at once, after what is buffered.
  if (sync() != 0 || !writeAll(data, size)) return 0;
  return count;
}

FileWriter::FileWriter() : std::ostream(nullptr) { rdbuf(&buffer_); }

bool FileWriter::open(const std::string& path, int flags, mode_t mode) {
  close();
  owned_ = openFile(path, O_WRONLY | flags, FileAccept::RegularOnly, mode);
  buffer_.attach(owned_.get());
  clear();
  if (!owned_) setstate(std::ios_base::failbit);
  return static_cast<bool>(owned_);
}

bool FileWriter::close() {
  if (!owned_) return !fail();
  bool ok = buffer_.pubsync() == 0 && !buffer_.failed();
  int code = errno;
  if (owned_.close() != 0 && ok) {
    ok = false;
    code = errno;
  }
  buffer_.attach(-1);
  if (!ok) {
    setstate(std::ios_base::badbit);
    errno = code;
  }
  return ok;
}
