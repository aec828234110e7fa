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
  ~InflateStreambuf() override;
  InflateStreambuf(const InflateStreambuf&) = delete;
  InflateStreambuf& operator=(const InflateStreambuf&) = delete;

  // From now on a helper thread inflates a few blocks ahead of the reader,
  // so that inflating (and the hashing of the source as it is read) runs
  // beside what the reader does with the data. The source then belongs to
  // the helper until the inflated data ends or this buffer goes: nothing
  // else may read it, or ask its position, meanwhile. Bytes handed out
  // cannot be put back. False when no thread could be had: the caller's
  // thread then inflates, as before.
  bool inflateAhead();

  // Call once the inflated data has ended (or to stop a helper early).
  bool damaged();
  // Compressed bytes taken from the source for the data handed out so far
  // (ahead of that by up to one input block).
  uint64_t sourceTaken() const;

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
  // Where the reader is in the inflated data.
  uint64_t position() const;

  // The helper's side: fills blocks until the data ends or it is stopped.
  struct Ahead;
  static void* inflateAheadMain(void* self);
  void fillBlocks();
  // The reader's side: the next block, or false at the end.
  bool takeBlock();
  // Stops the helper (when it still runs) and waits for it.
  void stopAhead();

  std::streambuf* source_;
  platform::Inflater inflater_;
  std::unique_ptr<char[]> input_;
  std::unique_ptr<char[]> output_;  // the put-back reserve, then the block
  uint64_t produced_ = 0;
  uint64_t fed_ = 0;  // compressed bytes taken from the source
  std::unique_ptr<Ahead> ahead_;
};

// The inflated payload as an input stream.
class PayloadStream : public std::istream {
 public:
  explicit PayloadStream(std::streambuf* source) : std::istream(nullptr), buf_(source) {
    rdbuf(&buf_);
  }
  // See InflateStreambuf.
  bool inflateAhead() { return buf_.inflateAhead(); }
  uint64_t sourceTaken() const { return buf_.sourceTaken(); }
  // The zlib stream was corrupt, failed its Adler-32 check or was cut.
  bool damaged() { return buf_.damaged(); }

 private:
  InflateStreambuf buf_;
};

// A payload entry name becomes a path below /flash and a line of the files
// list and of the saved manifest: no ".." component may leave the tree and no
// control byte may split a line.
bool validEntryName(const std::string& name);
