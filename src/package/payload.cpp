#include "package/payload.h"

#include <algorithm>

namespace {

// Skipped entries are inflated and dropped in steps of this size.
constexpr uint32_t kSkipChunk = 1024;
// The zlib version the inflater asks for; any 1.x library serves it.
const char kZlibVersion[] = "1.2.3";

}  // namespace

InflateStreambuf::InflateStreambuf(std::streambuf* source) : source_(source) {
  ready_ = inflateInit_(&zs_, kZlibVersion, static_cast<int>(sizeof zs_)) == Z_OK;
}

InflateStreambuf::~InflateStreambuf() {
  if (ready_) inflateEnd(&zs_);
}

InflateStreambuf::int_type InflateStreambuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!ready_) return traits_type::eof();
  // The last byte handed out stays available for a put-back.
  bool keep = gptr() != nullptr && gptr() > eback();
  char last = keep ? gptr()[-1] : '\0';
  size_t got = 0;
  while (got == 0) {
    if (zs_.avail_in == 0) {
      std::streamsize n = source_->sgetn(input_, kBufferSize);
      if (n <= 0) return traits_type::eof();
      zs_.next_in = reinterpret_cast<Bytef*>(input_);
      zs_.avail_in = static_cast<uInt>(n);
    }
    zs_.next_out = reinterpret_cast<Bytef*>(output_ + kPutBackReserve);
    zs_.avail_out = kBufferSize;
    int result = inflate(&zs_, Z_PARTIAL_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) return traits_type::eof();
    got = kBufferSize - zs_.avail_out;
    produced_ += got;
    if (result == Z_STREAM_END && got == 0) return traits_type::eof();
  }
  char* start = output_ + kPutBackReserve;
  if (keep) start[-1] = last;
  setg(keep ? start - 1 : start, start, start + got);
  return traits_type::to_int_type(*gptr());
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
