/*
 * Writes package containers. OutputTarget decides where the bytes go: standard output, or a
 * temporary file beside the path that commit renames over it. OutputFile buffers writes to that
 * descriptor and keeps the first error. writeContainer lays out the file header and every part,
 * feeding each part header and payload, but not the file header, into a running digest. That
 * digest starts as SHA-1, switches to SHA-256 at a digest selector part, and is finished at each
 * header part and at each signature part, which is signed over it. FileHandle owns the descriptors
 * and closes them; openScratchFile gives a temporary file that has no name.
 */
#include "vpk/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/crypto.h"
#include "platform/endian.h"
#include "vpk/signed_parts.h"

namespace vpk {
namespace {

// Bytes read per pread when a part's data come from an open file.
constexpr size_t kCopyChunk = 65536;

// error may be null; the message is then dropped and only false is returned.
bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Names the file type for messages. Regular files never reach here, since allowed accepts them
// first; any type not listed becomes "a special file".
const char* kindOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFIFO: return "a FIFO";
    case S_IFLNK: return "a symbolic link";
    case S_IFDIR: return "a folder";
    case S_IFSOCK: return "a socket";
    default: return "a special file";
  }
}

// "a/b.vpk" gives "a", "/b.vpk" gives "/", and "b.vpk" gives ".".
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Any kind other than Full takes the legacy size; size() asks only for a kind that is not None.
size_t signatureSize(SignatureKind kind) {
  return kind == SignatureKind::Full ? kFullSignatureSize : kLegacySignatureSize;
}

// The package digest as the installer computes it while reading.
class ContainerDigest {
 public:
  void feed(const void* data, size_t size) {
    if (sha256Active_)
      sha256_.feed(data, size);
    else
      sha1_.feed(data, size);
  }
  // The 32-byte buffer is zeroed first, so a SHA-1 result leaves the bytes after its 20 at zero.
  void finish() {
    std::memset(digest_, 0, sizeof digest_);
    if (sha256Active_)
      sha256_.finish(digest_);
    else
      sha1_.finish(digest_);
  }
  // The switch to SHA-256 is one way: nothing turns SHA-1 back on.
  void useSha256() { sha256Active_ = true; }
  bool sha256Active() const { return sha256Active_; }
  const uint8_t* digest() const { return digest_; }

 private:
  platform::SHA1 sha1_;
  platform::SHA256 sha256_;
  bool sha256Active_ = false;
  uint8_t digest_[32] = {};
};

}  // namespace

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// Closes the descriptor held before taking the other's; moving a handle into itself changes
// nothing.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

bool openScratchFile(const std::string& directory, FileHandle& file, std::string* error) {
  // An empty directory means the current one; mkstemp replaces the Xs in place, which is why path
  // is a writable copy.
  std::string path = (directory.empty() ? std::string(".") : directory) + "/.vpk-XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) return fail(error, "cannot create a scratch file in " + directory + ": " + strerror(errno));
  // The name is removed at once, so the file lasts only as long as its descriptor and nothing is
  // left behind if the process dies.
  unlink(path.c_str());
  file = FileHandle(fd);
  return true;
}

// Uses lstat, so a symbolic link at the path is seen as a link and refused rather than followed. A
// missing path is allowed; any other stat failure is refused.
bool OutputTarget::allowed(const std::string& path, std::string* error) {
  if (path == "-") return true;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    return fail(error, "cannot write " + path + ": " + strerror(errno));
  }
  if (S_ISREG(st.st_mode)) return true;
  return fail(error, "cannot write " + path + ": " + kindOf(st.st_mode) +
                         ", not a regular file (-o - writes to standard output)");
}

std::string OutputTarget::scratchDirectory(const std::string& path) {
  if (path != "-") return directoryOf(path);
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

OutputTarget::~OutputTarget() {
  // temporary_ is still set only when commit did not finish the rename, so an abandoned output
  // leaves no temporary file behind.
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

bool OutputTarget::open(const std::string& path, std::string* error) {
  path_ = path;
  if (!allowed(path, error)) return false;
  if (path == "-") {
    toStandardOutput_ = true;
    return true;
  }
  // The temporary sits beside the path, "out.vpk.XXXXXX", so that the rename in commit stays
  // within one directory.
  std::string temporary = path + ".XXXXXX";
  file_ = FileHandle(mkstemp(temporary.data()));
  if (!file_.valid()) return fail(error, "cannot create " + path + ": " + strerror(errno));
  temporary_ = temporary;
  return true;
}

bool OutputTarget::commit(std::string* error) {
  if (toStandardOutput_) return true;
  // umask can only be read by setting it, so it is set to 0 and put straight back.
  mode_t mask = umask(0);
  umask(mask);
  // mkstemp creates the file with mode 0600; with a umask of 022 this gives 0644, the mode of a
  // newly created file.
  if (fchmod(file_.get(), 0666 & ~mask) != 0) return fail(error, std::string("chmod: ") + strerror(errno));
  // The descriptor is released first, so FileHandle does not close it again; a failing close can
  // report a write error that was deferred.
  if (close(file_.release()) != 0) return fail(error, "cannot write " + path_ + ": " + strerror(errno));
  // What stands at the path may have changed while the file was written.
  if (!allowed(path_, error)) return false;
  // The rename replaces any regular file at the path in one step; after success, clearing
  // temporary_ keeps the destructor from unlinking the finished output.
  if (rename(temporary_.c_str(), path_.c_str()) != 0)
    return fail(error, "cannot create " + path_ + ": " + strerror(errno));
  temporary_.clear();
  return true;
}

// After the first failure, later writes are dropped; the buffer is flushed once it holds 64 KiB or
// more.
void OutputFile::write(const void* data, size_t size) {
  if (!ok_) return;
  buffer_.append(static_cast<const char*>(data), size);
  if (buffer_.size() >= kBufferSize) ok_ = flush();
}

// Retries writes cut short or interrupted by EINTR; a write that returns zero counts as EIO. The
// buffer is emptied even after a failure.
bool OutputFile::flush() {
  size_t done = 0;
  while (ok_ && done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      errno_ = n < 0 ? errno : EIO;
      ok_ = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return ok_;
}

uint64_t OutputPart::size() const {
  // A signature part reports its fixed signature size whatever data it holds.
  if (signature != SignatureKind::None) return signatureSize(signature);
  return fd >= 0 ? fileSize : data.size();
}

// fd stays -1 and framed stays false, so the part is written from memory with a header of its own.
OutputPart outputPart(const Part& part) {
  OutputPart out;
  out.type = part.type;
  out.data = part.data;
  out.signature = part.signature;
  return out;
}

bool writeContainer(int out, uint32_t magic, const std::vector<OutputPart>& parts,
                    const Signer& signer, std::string* error) {
  // A first pass sums the sizes so that the file header, written before any part, carries the
  // total length.
  uint64_t length = 0;
  for (const OutputPart& p : parts) {
    if (p.size() > 0xFFFFFFFF)
      return fail(error, "part of type " + std::to_string(p.type) + " is larger than 4 GiB");
    // A framed part adds only its own bytes, since its headers are already in its data; an
    // unframed 100-byte part adds kPartHeaderSize plus 100.
    length += (p.framed ? 0 : kPartHeaderSize) + p.size();
  }
  // The stored length leaves out the file header, but the whole file must still fit in 32 bits.
  if (length > 0xFFFFFFFF - kFileHeaderSize) return fail(error, "the package is larger than 4 GiB");

  OutputFile file(out);
  uint8_t fileHeader[kFileHeaderSize];
  le::store32(fileHeader, magic);
  le::store32(fileHeader + 4, static_cast<uint32_t>(length));
  file.write(fileHeader, sizeof fileHeader);

  ContainerDigest digest;
  // Begun at a header part and fed the same bytes as the digest; the signature part that follows
  // ends it and hands it to storePartCheck with the signature bytes before they are written.
  std::optional<PartCheck> check;  // over the parts of the package being written
  std::string chunk(kCopyChunk, '\0');
  for (const OutputPart& p : parts) {
    if (!p.framed) {
      // The switch comes before the selector's own header is fed, so that header is already hashed
      // with SHA-256.
      if (p.type == part::DigestSelector) digest.useSha256();
      if (p.type == part::Header) {
        // The digest is finished before the header part's own header is fed, so the package that
        // starts here is hashed from its header onward.
        digest.finish();
        check.emplace();
      }
      uint8_t header[kPartHeaderSize];
      le::store16(header, p.type);
      le::store32(header + 2, static_cast<uint32_t>(p.size()));
      digest.feed(header, sizeof header);
      if (check) check->feed(header, sizeof header);
      file.write(header, sizeof header);
    }

    if (p.signature != SignatureKind::None) {
      // The signature covers everything up to its own part header and is
      // not part of any digest itself.
      digest.finish();
      // A missing signer is an error only when a signature part is reached; the signature must
      // have exactly the size already written in its part header.
      if (!signer) return fail(error, "no signing key for a signed package");
      std::vector<uint8_t> signature =
          signer(digest.digest(), digest.sha256Active(), p.signature == SignatureKind::Full);
      if (signature.size() != p.size())
        return fail(error, "the signing key gave a signature of " + std::to_string(signature.size()) +
                               " bytes instead of " + std::to_string(p.size()));
      if (check) {
        check->endPart();
        storePartCheck(*check, signature.data());
        check.reset();
      }
      file.write(signature.data(), signature.size());
      // Skips the endPart call at the bottom of the loop: the check was already ended and reset
      // above.
      continue;
    } else if (p.fd >= 0) {
      uint64_t offset = 0;
      while (offset < p.fileSize) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, p.fileSize - offset));
        // pread leaves the file's own offset untouched. A read that returns zero before fileSize
        // bytes are read means the file shrank.
        ssize_t n = pread(p.fd, chunk.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error, std::string("read failed: ") + strerror(errno));
        if (n == 0) return fail(error, "a file came short while it was written (did it change?)");
        digest.feed(chunk.data(), static_cast<size_t>(n));
        if (check) check->feed(chunk.data(), static_cast<size_t>(n));
        file.write(chunk.data(), static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
      }
    } else {
      digest.feed(p.data.data(), p.data.size());
      if (check) check->feed(p.data.data(), p.data.size());
      file.write(p.data);
    }
    if (check) check->endPart();
  }
  // The last flush reports the errno of the first write that failed anywhere in the container.
  if (!file.flush()) return fail(error, std::string("write failed: ") + strerror(file.error()));
  return true;
}

}  // namespace vpk
