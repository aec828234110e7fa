// The one reader of package files and stored images: an input stream that
// stops at the part types its caller wants, bounds every read to the current
// part, computes the package digest on the way and can copy every consumed
// byte to a second stream.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <streambuf>
#include <vector>

#include "platform/crypto.h"

// Stream buffer over one part of a container. It keeps no buffer of its own:
// every get goes straight to the source's buffer.
class PartStreambuf : public std::streambuf {
 public:
  PartStreambuf(std::streambuf* source, bool hashing, std::ostream* copy);
  ~PartStreambuf() override = default;

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  std::streamsize showmanyc() override;
  std::streamsize xsgetn(char_type* buffer, std::streamsize count) override;
  int_type underflow() override;
  int_type uflow() override;
  int_type pbackfail(int_type c) override;

 private:
  friend class PackageReader;

  uint32_t consumedInPart() const { return partSize_ - remaining_; }
  // Takes count bytes of the current part from the source; the ones not put
  // back before are fed to the digest (when withDigest) and copied.
  uint32_t consume(char* buffer, uint32_t count, bool withDigest);
  // Consumes count bytes of the current part into a scratch buffer; returns
  // the number that came.
  uint32_t readThrough(uint32_t count);
  void feed(const char* data, size_t size);
  void copyOut(const char* data, size_t size);
  void finishDigest();

  std::streambuf* source_;
  uint32_t partStart_ = 0;
  uint32_t partSize_ = 0;
  uint32_t remaining_ = 0;
  std::ostream* copy_;
  platform::SHA1 sha1_;
  platform::SHA256 sha256_;
  bool sha256Active_ = false;
  bool hashing_;
  uint32_t pendingPutBack_ = 0;
  uint8_t digest_[32] = {};
};

class PackageReader : public std::istream {
 public:
  // Reads the 8-byte file header from source at once; a short or unknown
  // header leaves the stream bad. copy, when given, receives every byte the
  // reader consumes, in file order.
  PackageReader(std::istream& source, bool hashing, std::ostream* copy = nullptr);
  PackageReader(const PackageReader&) = delete;
  PackageReader& operator=(const PackageReader&) = delete;

  void addWanted(uint32_t type) { wanted_.push_back(type); }
  // Moves to the next part of a wanted type and returns that type; -1 at the
  // end of the file or on failure (with eof and fail set).
  int32_t next();

  int32_t currentType() const { return currentType_; }
  uint32_t magic() const { return magic_; }
  // The header's length field + 8; 0 when the header could not be read.
  uint32_t totalLength() const { return totalLength_; }
  uint32_t remaining() const { return buf_.remaining_; }
  // File offset of the next byte of the current part.
  uint32_t position() const { return buf_.partStart_ + buf_.consumedInPart(); }

  // Finalises the active hasher into the digest area and starts it afresh.
  void finishDigest() { buf_.finishDigest(); }
  // Reads up to count bytes of the current part past the digest (they are
  // still copied); returns the count read.
  uint32_t readUnhashed(void* buffer, uint32_t count);
  // 32 bytes; after SHA-1 the 12 bytes after the 20 digest bytes are zero.
  const uint8_t* digest() const { return buf_.digest_; }
  bool isHashing() const { return buf_.hashing_; }
  bool digestIsSha256() const { return buf_.sha256Active_; }

 private:
  bool isWanted(uint32_t type) const;

  PartStreambuf buf_;
  std::vector<uint32_t> wanted_;
  int32_t currentType_ = -1;
  uint32_t magic_ = 0;
  uint32_t totalLength_ = 0;
};
