// Reading streams over file descriptors. A file opened once is read through
// the descriptor it was opened with, whatever is done to its path meanwhile;
// openFile decides what may be opened at all. (Writing: platform/fd_writer.h.)
#pragma once

#include <istream>
#include <memory>
#include <streambuf>
#include <string>

#include "platform/fd.h"
#include "platform/files.h"

// Reads a descriptor that stays its owner's, from its current offset, through
// a buffer of its own; reads of a buffer or more go straight into the
// caller's buffer. Seeks move the descriptor. A read error reads as the end
// of the file; failed() tells it apart.
class FdReadBuffer : public std::streambuf {
 public:
  explicit FdReadBuffer(int fd = -1, size_t bufferSize = kDefaultBufferSize);
  FdReadBuffer(const FdReadBuffer&) = delete;
  FdReadBuffer& operator=(const FdReadBuffer&) = delete;

  // Reads fd from now on (nothing buffered).
  void attach(int fd);
  int fd() const { return fd_; }
  bool failed() const { return failed_; }

  static constexpr size_t kDefaultBufferSize = 4096;

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char_type* buffer, std::streamsize count) override;
  std::streamsize showmanyc() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  // Up to size bytes from the descriptor; 0 at the end or on an error.
  size_t readSome(char* out, size_t size);

  int fd_;
  size_t size_;
  std::unique_ptr<char[]> buffer_;
  bool failed_ = false;
};

// An input stream over a file it opened itself (openFile), or over a
// descriptor that stays the caller's.
class FileReader : public std::istream {
 public:
  FileReader();
  explicit FileReader(int fd, size_t bufferSize = FdReadBuffer::kDefaultBufferSize);

  // Opens path for reading as openFile does; false, with the stream failed,
  // when nothing acceptable stands there.
  bool open(const std::string& path, FileAccept accept = FileAccept::RegularOnly);
  bool is_open() const { return buffer_.fd() >= 0; }
  void close();
  int fd() const { return buffer_.fd(); }

 private:
  Fd owned_;
  FdReadBuffer buffer_;
};
