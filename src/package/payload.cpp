#include "package/payload.h"

#include <algorithm>
#include <cstring>

namespace {

// Skipped entries are inflated and dropped in steps of this size.
constexpr uint32_t kSkipChunk = 1024;

}  // namespace

InflateStreambuf::InflateStreambuf(std::streambuf* source)
    : source_(source),
      input_(std::make_unique<char[]>(kInputBlock)),
      output_(std::make_unique<char[]>(kPutBackReserve + kOutputBlock)) {}

uint32_t InflateStreambuf::inflateInto(char* out, uint32_t size) {
  uint32_t got;
  while ((got = inflater_.inflate(out, size)) == 0) {
    if (inflater_.state() != platform::Inflater::State::Running) return 0;
    std::streamsize n = source_->sgetn(input_.get(), kInputBlock);
    if (n <= 0) {
      inflater_.finish();  // the part ended before the stream
      return 0;
    }
    inflater_.feed(input_.get(), static_cast<uint32_t>(n));
  }
  produced_ += got;
  return got;
}

InflateStreambuf::int_type InflateStreambuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // The last byte handed out stays available for a put-back.
  bool keep = gptr() != nullptr && gptr() > eback();
  char last = keep ? gptr()[-1] : '\0';
  char* start = output_.get() + kPutBackReserve;
  uint32_t got = inflateInto(start, kOutputBlock);
  if (got == 0) return traits_type::eof();
  if (keep) start[-1] = last;
  setg(keep ? start - 1 : start, start, start + got);
  return traits_type::to_int_type(*gptr());
}

std::streamsize InflateStreambuf::xsgetn(char_type* buffer, std::streamsize count) {
  std::streamsize done = 0;
  while (done < count) {
    std::streamsize ready = egptr() - gptr();
    if (ready > 0) {
      std::streamsize n = std::min(ready, count - done);
      std::memcpy(buffer + done, gptr(), static_cast<size_t>(n));
      gbump(static_cast<int>(n));
      done += n;
    } else if (count - done < kOutputBlock) {
      if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
    } else {
      // Compared unsigned: std::streamsize is 32-bit on 32-bit machines,
      // where UINT32_MAX would turn into -1.
      auto left = static_cast<uint64_t>(count - done);
      auto want = static_cast<uint32_t>(std::min<uint64_t>(left, UINT32_MAX));
      uint32_t got = inflateInto(buffer + done, want);
      if (got == 0) break;
      done += got;
      // The last byte handed out stays available for a put-back.
      char* start = output_.get() + kPutBackReserve;
      start[-1] = buffer[done - 1];
      setg(start - 1, start, start);
    }
  }
  return done;
}

InflateStreambuf::pos_type InflateStreambuf::seekoff(off_type off, std::ios_base::seekdir direction,
                                                     std::ios_base::openmode) {
  const pos_type refused(off_type(-1));
  off_type position = static_cast<off_type>(produced_) - (egptr() - gptr());
  off_type ahead;
  if (direction == std::ios_base::cur)
    ahead = off;
  else if (direction == std::ios_base::beg)
    ahead = off - position;
  else
    return refused;
  if (ahead < 0) return refused;
  char scratch[kSkipChunk];
  while (ahead > 0) {
    auto step = static_cast<std::streamsize>(std::min<off_type>(ahead, kSkipChunk));
    if (sgetn(scratch, step) < step) return refused;
    ahead -= step;
  }
  return pos_type(static_cast<off_type>(produced_) - (egptr() - gptr()));
}

InflateStreambuf::pos_type InflateStreambuf::seekpos(pos_type position,
                                                     std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

bool validEntryName(const std::string& name) {
  if (std::any_of(name.begin(), name.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < ' ' || byte == 0x7F;
      }))
    return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}
