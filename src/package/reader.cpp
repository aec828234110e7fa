/*
 * Reads a package file part by part: PackageReader takes the file header at construction, then
 * next() walks part headers, skipping or reading through parts until it reaches one of a wanted
 * type. PartStreambuf serves istream reads from the source but bounds them to the current part's
 * remaining_ bytes. Each consumed byte goes once to the active hasher (SHA-1 until a
 * DigestSelector part header turns on SHA-256) and to the optional copy stream. pendingPutBack_
 * counts bytes handed back by putback so that rereading them feeds neither again. Only a reader
 * that neither hashes nor copies can move the source by seeking; the others can only read forward.
 */
#include "package/reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "package/format.h"
#include "platform/endian.h"

namespace {

// Unwanted parts and sought-over bytes are read through in chunks of this
// size when they must enter the digest or the copy.
constexpr uint32_t kReadThroughChunk = 16384;

}  // namespace

PartStreambuf::PartStreambuf(std::streambuf* source, bool hashing, std::ostream* copy)
    : source_(source), copy_(copy), hashing_(hashing) {}

// Sends bytes to one hasher only, chosen by sha256Active_; a reader built without hashing feeds
// nothing.
void PartStreambuf::feed(const char* data, size_t size) {
  if (!hashing_ || size == 0) return;
  if (sha256Active_)
    sha256_.feed(data, size);
  else
    sha1_.feed(data, size);
}

void PartStreambuf::copyOut(const char* data, size_t size) {
  if (copy_ != nullptr && size != 0) copy_->write(data, static_cast<std::streamsize>(size));
}

void PartStreambuf::finishDigest() {
  if (sha256Active_) {
    sha256_.finish(digest_);
  } else {
    sha1_.finish(digest_);
    // SHA-1 fills 20 of the 32 digest bytes; the tail is zeroed so no bytes of an earlier SHA-256
    // result remain in it.
    std::memset(digest_ + platform::SHA1::kDigestSize, 0,
                sizeof digest_ - platform::SHA1::kDigestSize);
  }
}

uint32_t PartStreambuf::consume(char* buffer, uint32_t count, bool withDigest) {
  // Caps one sgetn call at the smaller of the streamsize and uint32 maxima, so neither cast below
  // can go negative or be cut short.
  constexpr auto kMostPerRead = static_cast<uint32_t>(std::min<uint64_t>(
      std::numeric_limits<std::streamsize>::max(), std::numeric_limits<uint32_t>::max()));
  count = std::min(count, kMostPerRead);
  std::streamsize got = source_->sgetn(buffer, static_cast<std::streamsize>(count));
  if (got <= 0) return 0;
  auto n = static_cast<uint32_t>(got);
  // Every caller bounds count by remaining_, so this subtraction cannot wrap.
  remaining_ -= n;
  // Bytes put back earlier already went into the digest and the copy.
  uint32_t again = std::min(n, pendingPutBack_);
  // Example: with 3 bytes put back and 10 bytes read, the first 3 are skipped and bytes 3 to 9 go
  // to the digest and the copy.
  pendingPutBack_ -= again;
  if (withDigest) feed(buffer + again, n - again);
  copyOut(buffer + again, n - again);
  return n;
}

uint32_t PartStreambuf::readThrough(uint32_t count) {
  char scratch[kReadThroughChunk];
  uint32_t done = 0;
  while (done < count) {
    uint32_t chunk = std::min(count - done, kReadThroughChunk);
    uint32_t got = consume(scratch, chunk, true);
    done += got;
    // A short chunk means the source ran dry; callers compare the returned total with count to see
    // this.
    if (got < chunk) break;
  }
  return done;
}

PartStreambuf::int_type PartStreambuf::underflow() {
  if (remaining_ == 0) return traits_type::eof();
  // Only peeks, so remaining_, the digest and the copy change in uflow alone.
  return source_->sgetc();
}

PartStreambuf::int_type PartStreambuf::uflow() {
  if (remaining_ == 0) return traits_type::eof();
  int_type c = source_->sbumpc();
  if (traits_type::eq_int_type(c, traits_type::eof())) return c;
  --remaining_;
  if (pendingPutBack_ > 0) {
    --pendingPutBack_;
    return c;
  }
  char byte = traits_type::to_char_type(c);
  feed(&byte, 1);
  copyOut(&byte, 1);
  return c;
}

// The part's sizes are 32-bit unsigned; std::streamsize is signed and only 32
// bits wide on 32-bit machines, so the two are compared as 64-bit unsigned
// values and the smaller one is narrowed.
std::streamsize PartStreambuf::xsgetn(char_type* buffer, std::streamsize count) {
  if (remaining_ == 0 || count <= 0) return 0;
  // Example: count 100 with remaining_ 40 reads 40; count 10 reads 10.
  uint32_t n = static_cast<uint64_t>(count) < remaining_ ? static_cast<uint32_t>(count) : remaining_;
  return consume(buffer, n, true);
}

std::streamsize PartStreambuf::showmanyc() {
  std::streamsize available = source_->in_avail();
  // Never reports more than the part still holds, even when the source has more buffered.
  if (available > 0 && static_cast<uint64_t>(available) > remaining_)
    return static_cast<std::streamsize>(remaining_);
  return available;
}

PartStreambuf::int_type PartStreambuf::pbackfail(int_type c) {
  // Nothing of this part has been read yet, so a put back would reach into the part header.
  if (remaining_ == partSize_) return traits_type::eof();
  int_type answer = traits_type::eq_int_type(c, traits_type::eof())
                        ? source_->sungetc()
                        : source_->sputbackc(traits_type::to_char_type(c));
  if (!traits_type::eq_int_type(answer, traits_type::eof())) {
    ++remaining_;
    // Counted only when a digest or a copy exists, so a plain reader never skips feeding on a
    // reread.
    if (hashing_ || copy_ != nullptr) ++pendingPutBack_;
  }
  return answer;
}

PartStreambuf::pos_type PartStreambuf::seekpos(pos_type position, std::ios_base::openmode) {
  const pos_type refused(off_type(-1));
  off_type target = position;
  // Positions count from the part start, 0 to partSize_ inclusive.
  if (target < 0 || target > static_cast<off_type>(partSize_)) return refused;
  off_type current = consumedInPart();
  if (target == current) return position;
  if (!hashing_ && copy_ == nullptr) {
    // A plain reader moves the source itself; the relative seek equals a seek
    // to part start + target when the source began at the file's start.
    if (source_->pubseekoff(target - current, std::ios_base::cur, std::ios_base::in) != refused) {
      remaining_ = partSize_ - static_cast<uint32_t>(target);
      return position;
    }
  }
  // Bytes already hashed or copied cannot be taken back.
  if (target < current) return refused;
  // Example: at 10 of a 100-byte part, seeking to 60 reads through 50 bytes so that they still
  // enter the digest and the copy.
  auto ahead = static_cast<uint32_t>(target - current);
  if (readThrough(ahead) < ahead) return refused;
  return position;
}

PartStreambuf::pos_type PartStreambuf::seekoff(off_type off, std::ios_base::seekdir direction,
                                               std::ios_base::openmode which) {
  off_type base = 0;
  if (direction == std::ios_base::cur)
    base = consumedInPart();
  else if (direction == std::ios_base::end)
    base = partSize_;  // as for any stream: off counts from the end, usually <= 0
  // Every direction is turned into a position from the part start.
  return seekpos(pos_type(base + off), which);
}

PackageReader::PackageReader(std::istream& source, bool hashing, std::ostream* copy)
    : std::istream(nullptr), buf_(source.rdbuf(), hashing, copy) {
  // The istream base is built without a buffer because buf_ does not exist yet; it is attached
  // here.
  rdbuf(&buf_);
  char header[kFileHeaderSize];
  std::streamsize got = buf_.source_ != nullptr ? buf_.source_->sgetn(header, sizeof header) : 0;
  if (got > 0) buf_.copyOut(header, static_cast<size_t>(got));  // never into a digest
  if (got < static_cast<std::streamsize>(sizeof header)) {
    magic_ = kNoMagic;
    setstate(std::ios_base::badbit);
    return;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(header);
  magic_ = le::load32(bytes);
  // The length field counts the bytes after the header, so the header size is added.
  totalLength_ = le::load32(bytes + 4) + static_cast<uint32_t>(kFileHeaderSize);
  buf_.partStart_ = kFileHeaderSize;
  if (magic_ != kPackageMagic && magic_ != kUnrecordedMagic) setstate(std::ios_base::badbit);
}

bool PackageReader::isWanted(uint32_t type) const {
  return std::find(wanted_.begin(), wanted_.end(), type) != wanted_.end();
}

int32_t PackageReader::next() {
  if (fail()) {
    currentType_ = -1;
    return -1;
  }
  // Reads of the previous part may have left eof set; clearing it lets the walk go on.
  clear();
  for (;;) {
    if (buf_.remaining_ > 0) {
      bool skipped = false;
      // The rest of the part is skipped by seeking when its bytes need neither hash nor copy;
      // otherwise, or when the source cannot seek, it is read through.
      if (!buf_.hashing_ && buf_.copy_ == nullptr &&
          buf_.source_->pubseekoff(buf_.remaining_, std::ios_base::cur, std::ios_base::in) !=
              std::streampos(std::streamoff(-1))) {
        buf_.remaining_ = 0;
        skipped = true;
      }
      if (!skipped) buf_.readThrough(buf_.remaining_);
      // The source ended inside a part, which ends the walk as at end of file.
      if (buf_.remaining_ > 0) break;
    }
    // partStart_ moves past the finished part's body here and past the new header below.
    buf_.partStart_ += buf_.partSize_;
    char header[kPartHeaderSize];
    if (buf_.source_->sgetn(header, sizeof header) < static_cast<std::streamsize>(sizeof header)) {
      // A trailing fragment is neither hashed nor copied.
      buf_.finishDigest();
      break;
    }
    buf_.copyOut(header, sizeof header);
    const auto* bytes = reinterpret_cast<const uint8_t*>(header);
    uint16_t type = le::load16(bytes);
    if (buf_.hashing_) {
      // The switch comes before the selector's own header is fed, so that header enters the
      // SHA-256 digest.
      if (type == part::DigestSelector) buf_.sha256Active_ = true;
      if (type == part::Header) buf_.finishDigest();  // each package's digest starts here
      buf_.feed(header, sizeof header);
    }
    buf_.partStart_ += kPartHeaderSize;
    buf_.partSize_ = buf_.remaining_ = le::load32(bytes + 2);
    // A new part starts with no put-back bytes pending.
    buf_.pendingPutBack_ = 0;
    currentType_ = type;
    if (isWanted(type)) return currentType_;
  }
  currentType_ = -1;
  setstate(std::ios_base::eofbit | std::ios_base::failbit);
  return -1;
}

uint32_t PackageReader::readUnhashed(void* buffer, uint32_t count) {
  // Bounded by the part; these bytes skip the digest but still reach the copy.
  uint32_t n = std::min(count, buf_.remaining_);
  if (n == 0) return 0;
  return buf_.consume(static_cast<char*>(buffer), n, false);
}
