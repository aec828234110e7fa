#include "package/payload.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "cli/console.h"
#include "db/package.h"
#include "install/ownership.h"
#include "install/staged_file.h"
#include "package/format.h"
#include "package/reader.h"
#include "platform/endian.h"
#include "platform/hardware.h"

namespace {

// File data streams to its staged file through one buffer of this size.
constexpr uint32_t kCopyChunk = 16384;
// Skipped entries are inflated and dropped in steps of this size.
constexpr uint32_t kSkipChunk = 1024;

}  // namespace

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

namespace {

std::string targetPath(const Package& package, const std::string& name) {
  std::string target = "/flash";
  if (package.disabled) target += "/x/" + package.name;
  if (name.empty() || name[0] != '/') target += '/';
  return target + name;
}

bool wantedOnThisMachine(uint8_t entryClass) {
  if (entryClass == 0) return true;
  std::optional<uint32_t> machine = platform::hardwareClass();
  return machine && *machine == entryClass;
}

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
      auto want = static_cast<uint32_t>(std::min<std::streamsize>(count - done, UINT32_MAX));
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

bool extractPayload(Package& package, Manifest& manifest, PackageReader& reader) {
  PackageSet& set = PackageSet::instance();
  PayloadStream in(reader.rdbuf());
  auto buffer = std::make_unique<char[]>(kCopyChunk);
  while (in.good()) {
    uint8_t header[kEntryHeaderSize];
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (in.gcount() < static_cast<std::streamsize>(sizeof header)) break;  // the end
    uint32_t mode = le::load16(header);
    uint8_t entryClass = header[kEntryClassOffset];
    uint32_t size = le::load32(header + kEntryDataSizeOffset);
    std::string name(le::load16(header + kEntryNameLengthOffset), '\0');
    in.read(name.data(), static_cast<std::streamsize>(name.size()));
    if (static_cast<size_t>(in.gcount()) < name.size() || !validEntryName(name)) {
      reportBrokenPackage(set, package);
      return false;
    }
    std::string target = targetPath(package, name);

    // Directories, links and files of other machines create nothing. A skip
    // that cannot complete ends the payload.
    if ((mode & kModeTypeMask) != kModeRegular || !wantedOnThisMachine(entryClass)) {
      in.seekg(size, std::ios::cur);
      continue;
    }

    // A file entry must name a file of its own: "." or an empty component
    // would name /flash or a shared directory, whose removal at uninstall
    // would take other files with it.
    if (!namesFileBelowFlash(target)) {
      reportBrokenPackage(set, package);
      return false;
    }
    std::ofstream out;
    createStagedFile(out, manifest, target, size, mode);
    if (!out.is_open()) {
      reportWriteFailure(set, package, name);
      return false;
    }
    package.files.insert(target);
    for (uint32_t left = size; left > 0;) {
      uint32_t chunk = std::min(left, kCopyChunk);
      in.read(buffer.get(), chunk);
      if (in.gcount() < static_cast<std::streamsize>(chunk)) {
        reportBrokenPackage(set, package);
        return false;
      }
      out.write(buffer.get(), chunk);
      if (!out) {
        reportWriteFailure(set, package, name);
        return false;
      }
      left -= chunk;
    }
    out.close();
    if (!out) {
      reportWriteFailure(set, package, name);
      return false;
    }
    showInstallProgress(set, package, reader);
  }
  // The entries end where the inflated data ends; that is the end of the
  // payload only when the zlib stream ended whole.
  if (in.damaged()) {
    reportBrokenPackage(set, package);
    return false;
  }
  return true;
}
