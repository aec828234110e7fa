/*
 * Keeps the registry that FUZZ_TARGET fills and the helpers target bodies share. A runner calls
 * resetRoot before each input; bodies then turn raw bytes into files with writeFile, or into
 * fields with Pieces.
 */
#include "fuzz/target.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/endian.h"

namespace fs = std::filesystem;

namespace fuzz {

std::vector<Target>& targets() {
  // A function-local static is built on first use, so the Registration objects in other files find
  // it ready whatever order their static initializers run in.
  static std::vector<Target> all;
  return all;
}

void resetRoot() {
  for (const char* dir : {"/flash", "/ram", "/rw", "/up"}) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    mkdir(dir, 0755);
  }
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string Pieces::next() {
  if (size_ < 2) {
    size_ = 0;
    return {};
  }
  size_t length = le::load16(data_);
  data_ += 2;
  size_ -= 2;
  // A length past the end is cut to what remains: the bytes 05 00 'a' 'b' give "ab" and leave
  // nothing.
  if (length > size_) length = size_;
  std::string piece(reinterpret_cast<const char*>(data_), length);
  data_ += length;
  size_ -= length;
  return piece;
}

std::string Pieces::rest() {
  std::string piece(reinterpret_cast<const char*>(data_), size_);
  size_ = 0;
  return piece;
}

}  // namespace fuzz
