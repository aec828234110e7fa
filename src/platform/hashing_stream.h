// Streams that feed a SHA-256 with every byte that passes through them: a
// copy written while a package file is read, and a stored image read while
// it is checked. Whatever the digest says was read, or written, is exactly
// what went through.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <streambuf>

#include "platform/crypto.h"

// Hands out the bytes of a source stream buffer and feeds each one handed
// out to the digest. It never seeks (a reader then reads through what it
// would skip) and takes nothing back.
class HashingReadBuffer : public std::streambuf {
 public:
  explicit HashingReadBuffer(std::streambuf* source) : source_(source) {}

  // Reads the rest of the source into the digest; then the SHA-256 of every
  // byte handed out or drained.
  void drain();
  void finish(uint8_t digest[platform::SHA256::kDigestSize]) { sha256_.finish(digest); }

 protected:
  int_type underflow() override { return source_->sgetc(); }
  int_type uflow() override;
  std::streamsize xsgetn(char_type* buffer, std::streamsize count) override;

 private:
  std::streambuf* source_;
  platform::SHA256 sha256_;
};

// Writes through to a target stream and feeds every byte to the digest.
class HashingWriter : public std::ostream {
 public:
  explicit HashingWriter(std::ostream& target);
  HashingWriter(const HashingWriter&) = delete;
  HashingWriter& operator=(const HashingWriter&) = delete;

  // The SHA-256 of every byte written so far; a new digest starts.
  void finish(uint8_t digest[platform::SHA256::kDigestSize]) { buffer_.sha256.finish(digest); }

 private:
  struct Buffer : std::streambuf {
    explicit Buffer(std::ostream& out) : target(out) {}
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* data, std::streamsize count) override;
    int sync() override { return target.flush() ? 0 : -1; }

    std::ostream& target;
    platform::SHA256 sha256;
  };
  Buffer buffer_;
};
