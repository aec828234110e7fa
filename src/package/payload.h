// The payload part: one zlib stream of file entries, inflated on the fly.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

#include "platform/inflate.h"

// Inflates what it reads from the source (the reader's part buffer, so it can
// never read past the payload part). Corrupt data reads as the end, and so
// does a stream cut by the end of the part; damaged() then tells them from a
// stream that ended whole.
class InflateStreambuf : public std::streambuf {
 public:
  explicit InflateStreambuf(std::streambuf* source);
  InflateStreambuf(const InflateStreambuf&) = delete;
  InflateStreambuf& operator=(const InflateStreambuf&) = delete;

  bool damaged() const { return inflater_.state() == platform::Inflater::State::Damaged; }

 protected:
  // Forward only, from the current position; skipped bytes are inflated and
  // dropped.
  pos_type seekoff(off_type off, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  int_type underflow() override;
  // Reads of a block or more are inflated straight into the caller's buffer.
  std::streamsize xsgetn(char_type* buffer, std::streamsize count) override;

 private:
  // Compressed bytes are taken from the source in blocks of this size, so
  // that a package file opened without a buffer is read in calls this large.
  static constexpr uint32_t kInputBlock = 65536;
  // Small reads (entry headers, names, small files) are served from a block
  // of this size.
  static constexpr uint32_t kOutputBlock = 4096;
  static constexpr uint32_t kPutBackReserve = 16;

  // Inflates up to size bytes into out, taking input from the source as
  // needed; 0 at the end of the inflated data, whole or damaged.
  uint32_t inflateInto(char* out, uint32_t size);

  std::streambuf* source_;
  platform::Inflater inflater_;
  std::unique_ptr<char[]> input_;
  std::unique_ptr<char[]> output_;  // the put-back reserve, then the block
  uint64_t produced_ = 0;
};

// The inflated payload as an input stream.
class PayloadStream : public std::istream {
 public:
  explicit PayloadStream(std::streambuf* source) : std::istream(nullptr), buf_(source) {
    rdbuf(&buf_);
  }
  // The zlib stream was corrupt, failed its Adler-32 check or was cut.
  bool damaged() const { return buf_.damaged(); }

 private:
  InflateStreambuf buf_;
};

// A payload entry name becomes a path below /flash and a line of the files
// list and of the saved manifest: no ".." component may leave the tree and no
// control byte may split a line.
bool validEntryName(const std::string& name);
