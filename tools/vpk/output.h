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

// Where -o writes: "-" is standard output, written as the bytes come; any
// other path gets a new file or replaces a regular one, written under a
// temporary name beside it and renamed over it when complete. A device, a
// FIFO, a symbolic link or a folder at the path is refused and left as it is
// (vpk run as root never replaces /dev/null, and never writes through a
// link).
class OutputTarget {
 public:
  OutputTarget() = default;
  ~OutputTarget();
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // Whether path may be written: "-", nothing there, or a regular file.
  // False with the one line that says why in error.
  [[nodiscard]] static bool allowed(const std::string& path, std::string* error);
  // Where scratch files of a run writing path go: beside the output, or in
  // $TMPDIR (else /tmp) for standard output.
  static std::string scratchDirectory(const std::string& path);

  // Checks path and opens what the bytes go to; false with error set.
  [[nodiscard]] bool open(const std::string& path, std::string* error);
  int fd() const { return toStandardOutput_ ? 1 : file_.get(); }
  // The output complete: the temporary file gets the mode of a new file
  // (0666 less the umask) and is renamed over the path, checked once more.
  // Without it the temporary file is removed.
  [[nodiscard]] bool commit(std::string* error);

 private:
  std::string path_;
  std::string temporary_;
  FileHandle file_;
  bool toStandardOutput_ = false;
};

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
