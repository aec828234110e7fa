// The payload part: one zlib stream of file entries, inflated on the fly.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>

// Inflates what it reads from the source (the reader's part buffer, so it can
// never read past the payload part). Corrupt data reads as the end.
class InflateStreambuf : public std::streambuf {
 public:
  explicit InflateStreambuf(std::streambuf* source);
  ~InflateStreambuf() override;
  InflateStreambuf(const InflateStreambuf&) = delete;
  InflateStreambuf& operator=(const InflateStreambuf&) = delete;

 protected:
  // Forward only, from the current position; skipped bytes are inflated and
  // dropped.
  pos_type seekoff(off_type off, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  int_type underflow() override;

 private:
  static constexpr size_t kBufferSize = 4096;
  static constexpr size_t kPutBackReserve = 16;

  std::streambuf* source_;
  z_stream zs_{};
  bool ready_ = false;
  char input_[kBufferSize];
  char output_[kPutBackReserve + kBufferSize];
  uint64_t produced_ = 0;
};

// The inflated payload as an input stream.
class PayloadStream : public std::istream {
 public:
  explicit PayloadStream(std::streambuf* source) : std::istream(nullptr), buf_(source) {
    rdbuf(&buf_);
  }

 private:
  InflateStreambuf buf_;
};

// A payload entry name becomes a path below /flash and a line of the files
// list and of the saved manifest: no ".." component may leave the tree and no
// control byte may split a line.
bool validEntryName(const std::string& name);
