/*
 * Reads a descriptor through a heap buffer that keeps one put-back byte in front of the bytes
 * handed out. underflow refills the buffer. xsgetn copies what is buffered and reads a request of
 * a buffer or more straight into the caller's memory. Seeks move the descriptor and empty the
 * buffer. FileReader either owns a descriptor it opened with openFile or borrows one, and attaches
 * it to its FdReadBuffer.
 */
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

// A bufferSize of 0 still gives a 1-byte buffer, and one extra byte is allocated for the put-back
// slot.
FdReadBuffer::FdReadBuffer(int fd, size_t bufferSize)
    : fd_(fd), size_(std::max<size_t>(bufferSize, 1)), buffer_(new char[kPutBack + size_]) {
  // The get area starts empty, so the first read calls underflow, and nothing can be put back yet.
  setg(buffer_.get(), buffer_.get() + kPutBack, buffer_.get() + kPutBack);
}

void FdReadBuffer::attach(int fd) {
  fd_ = fd;
  failed_ = false;
  setg(buffer_.get(), buffer_.get() + kPutBack, buffer_.get() + kPutBack);
}

// EINTR retries. Any other error sets failed_ and returns 0, which callers take as the end of the
// file.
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
  // The last byte handed out may sit where the read is about to write, so it is saved first.
  // Example: with 4096 bytes all consumed, it is the buffer's last byte, and the read refills from
  // the first byte onward.
  bool keep = gptr() > eback();
  char last = keep ? gptr()[-1] : '\0';
  char* start = buffer_.get() + kPutBack;
  size_t got = readSome(start, size_);
  // At the end, or on an error, the get area is left as it was, so a put-back still works.
  if (got == 0) return traits_type::eof();
  // The saved byte goes into the slot in front of the new data.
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
    // Under a buffer's worth left, the buffer is refilled and copied from. Otherwise, for example
    // 10000 wanted with a 4096 buffer, the bytes are read straight into out.
    if (left < size_) {
      if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
      continue;
    }
    // Capped at SSIZE_MAX, beyond which POSIX leaves the result of read to the implementation.
    size_t got = readSome(out + done, static_cast<size_t>(std::min<uint64_t>(left, SSIZE_MAX)));
    if (got == 0) break;
    done += static_cast<std::streamsize>(got);
    char* start = buffer_.get() + kPutBack;
    // The last byte read becomes the put-back byte and the get area is emptied, so the next read
    // goes to the descriptor.
    start[-1] = out[done - 1];
    setg(start - 1, start, start);
  }
  return done;
}

// Counts only buffered bytes and never asks the descriptor.
std::streamsize FdReadBuffer::showmanyc() { return egptr() - gptr(); }

FdReadBuffer::pos_type FdReadBuffer::seekoff(off_type off, std::ios_base::seekdir direction,
                                            std::ios_base::openmode) {
  const pos_type refused(off_type(-1));
  if (fd_ < 0) return refused;
  off_t target;
  if (direction == std::ios_base::cur) {
    off_t here = lseek(fd_, 0, SEEK_CUR);
    if (here < 0) return refused;
    // The descriptor is ahead of the reader by the bytes buffered but not yet read. Example:
    // offset 8192 with 100 unread gives 8092 for a zero offset.
    target = here - (egptr() - gptr()) + off;
  } else if (direction == std::ios_base::beg) {
    target = off;
  } else {
    off_t end = lseek(fd_, 0, SEEK_END);
    if (end < 0) return refused;
    target = end + off;
  }
  if (target < 0 || lseek(fd_, target, SEEK_SET) != target) return refused;
  // Buffered bytes belong to the old position, so they are dropped.
  setg(buffer_.get(), buffer_.get() + kPutBack, buffer_.get() + kPutBack);
  return pos_type(target);
}

FdReadBuffer::pos_type FdReadBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

// The buffer member is built after the istream base, so it is attached once the base exists.
FileReader::FileReader() : std::istream(nullptr) { rdbuf(&buffer_); }

FileReader::FileReader(int fd, size_t bufferSize) : std::istream(nullptr), buffer_(fd, bufferSize) {
  rdbuf(&buffer_);
}

// Any earlier file is closed first. A failed open still attaches -1, so reads find the end of the
// file at once.
bool FileReader::open(const std::string& path, FileAccept accept) {
  close();
  owned_ = openFile(path, O_RDONLY, accept);
  buffer_.attach(owned_.get());
  clear();
  if (!owned_) setstate(std::ios_base::failbit);
  return static_cast<bool>(owned_);
}

// The buffer lets go of the descriptor before it is closed, so it never reads a number that has
// been closed.
void FileReader::close() {
  buffer_.attach(-1);
  owned_.close();
}
