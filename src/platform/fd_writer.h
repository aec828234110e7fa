// Writing a file through the descriptor that made it: an output stream over
// an owned descriptor. Small writes gather in a buffer of its own; a write of
// a buffer's size or more goes straight to the file. A failure is sticky (the
// stream fails and keeps the first errno), and close reports any failure
// since the open, its own included.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <streambuf>

#include "platform/fd.h"

class FdWriter : public std::ostream {
 public:
  FdWriter();
  ~FdWriter() override;
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  // Writes to fd from now on (a file still open is closed first, its failure
  // ignored); a failed fd leaves the stream failed with errno kept.
  void open(Fd fd);
  bool is_open() const { return buffer_.fd() >= 0; }
  // Flushes and closes. False, with errno set and the stream failed, when
  // anything failed since the open.
  bool close();
  // The descriptor while open, -1 otherwise.
  int fd() const { return buffer_.fd(); }
  // Bytes handed to the file since the open.
  uint64_t written() const { return buffer_.written(); }
  // errno of the first failure since the open; 0 when none.
  int error() const { return buffer_.error(); }

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer();
    int fd() const { return fd_.get(); }
    uint64_t written() const { return written_; }
    int error() const { return error_; }
    void reset(Fd fd);
    bool flushAll();
    int closeFile();
    void fail(int code) {
      if (error_ == 0) error_ = code;
    }

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;

   private:
    bool writeAll(const char* data, size_t size);

    Fd fd_;
    uint64_t written_ = 0;
    int error_ = 0;
    std::array<char, 4096> space_{};
  };

  Buffer buffer_;
};
