// Writing a package file straight to disk: parts whose data come from open
// files are streamed through, so that a package of any size is written
// without holding its payload; each package's digest is computed on the way
// and its signature part signed when it is reached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vpk/writer.h"

namespace vpk {

// An open file descriptor that closes itself.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// An unnamed temporary file in a directory (removed when closed).
[[nodiscard]] bool openScratchFile(const std::string& directory, FileHandle& file,
                                   std::string* error);

// Buffered writes to a descriptor with a sticky failure: write many times,
// check ok() once at the end.
class OutputFile {
 public:
  explicit OutputFile(int fd) : fd_(fd) {}
  void write(const void* data, size_t size);
  void write(const std::string& data) { write(data.data(), data.size()); }
  // Writes out what is buffered; false when any write failed.
  [[nodiscard]] bool flush();
  bool ok() const { return ok_; }
  int error() const { return errno_; }

 private:
  static constexpr size_t kBufferSize = 65536;
  int fd_;
  std::string buffer_;
  bool ok_ = true;
  int errno_ = 0;
};

// One part of a container: data held in memory, or the first fileSize bytes
// of an open file (read from its start), or a signature part to be signed.
// A framed part is a run of whole parts, headers included, written as it
// stands (its type is not used; it may hold no header or digest selector
// part).
struct OutputPart {
  uint16_t type = 0;
  std::string data;
  int fd = -1;
  uint64_t fileSize = 0;
  SignatureKind signature = SignatureKind::None;
  bool framed = false;

  uint64_t size() const;
};

// The in-memory form of a writer part (its size field taken as it is).
OutputPart outputPart(const Part& part);

// Writes the container: file header, then every part in order. A digest
// selector part switches the digest to SHA-256, each header part restarts
// it, and each signature part is signed over the digest up to its own part
// header. Fails when a size does not fit its field, a file comes short or a
// write fails.
[[nodiscard]] bool writeContainer(int out, uint32_t magic, const std::vector<OutputPart>& parts,
                                  const Signer& signer, std::string* error);

}  // namespace vpk
