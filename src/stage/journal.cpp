#include "stage/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

#include "platform/crypto.h"
#include "platform/fd.h"
#include "platform/files.h"

namespace {

constexpr char kEnd[] = "end ";

std::string digestHex(const char* data, size_t size) {
  platform::SHA256 hasher;
  hasher.feed(data, size);
  uint8_t digest[platform::SHA256::kDigestSize];
  hasher.finish(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

char letterOf(FileOpKind kind) {
  switch (kind) {
    case FileOpKind::Remove: return 'U';
    case FileOpKind::Symlink: return 'L';
    case FileOpKind::Move:
    case FileOpKind::MoveStaged: break;
  }
  return 'M';
}

// Reads a decimal number ended by stop at bytes[pos]; advances pos past stop.
bool readNumber(const std::string& bytes, size_t& pos, char stop, size_t& value) {
  const char* first = bytes.data() + pos;
  const char* last = bytes.data() + bytes.size();
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end == first || end == last || *end != stop || end - first > 12)
    return false;
  pos = static_cast<size_t>(end - bytes.data()) + 1;
  return true;
}

bool syncFolderOf(const std::string& path) {
  Fd folder(open(parentDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder && fsync(folder.get()) == 0;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

std::string encodeJournal(const Manifest& manifest) {
  std::string bytes = kJournalHead;
  for (const auto& [target, op] : manifest) {
    const std::string& source = op.kind == FileOpKind::Remove ? std::string() : op.source;
    bytes += letterOf(op.kind);
    bytes += ' ' + std::to_string(target.size()) + ' ' + std::to_string(source.size()) + '\n';
    bytes += target;
    bytes += source;
    bytes += '\n';
  }
  return sealJournal(std::move(bytes), manifest.size());
}

std::string sealJournal(std::string body, size_t count) {
  const std::string digest = digestHex(body.data(), body.size());
  body += kEnd + std::to_string(count) + ' ' + digest + '\n';
  return body;
}

JournalRead decodeJournal(const std::string& bytes, Manifest& manifest, std::string& reason) {
  manifest.clear();
  auto damaged = [&](const char* why) {
    manifest.clear();
    reason = why;
    return JournalRead::Damaged;
  };
  if (bytes.size() > kJournalMaxBytes) return damaged("too large");
  if (bytes.compare(0, sizeof kJournalHead - 1, kJournalHead) != 0) return damaged("not a journal");
  // The last line holds the count and the digest of everything before it.
  if (bytes.empty() || bytes.back() != '\n') return damaged("cut short");
  const size_t lastLine = bytes.rfind('\n', bytes.size() - 2);
  if (lastLine == std::string::npos) return damaged("cut short");
  const size_t trailer = lastLine + 1;
  if (bytes.compare(trailer, sizeof kEnd - 1, kEnd) != 0) return damaged("cut short");
  size_t pos = trailer + sizeof kEnd - 1;
  size_t count = 0;
  if (!readNumber(bytes, pos, ' ', count)) return damaged("cut short");
  if (bytes.compare(pos, std::string::npos, digestHex(bytes.data(), trailer) + "\n") != 0)
    return damaged("checksum mismatch");

  pos = sizeof kJournalHead - 1;
  size_t records = 0;
  while (pos < trailer) {
    if (trailer - pos < 2 || bytes[pos + 1] != ' ') return damaged("malformed record");
    const char letter = bytes[pos];
    pos += 2;
    size_t targetSize = 0;
    size_t sourceSize = 0;
    if (!readNumber(bytes, pos, ' ', targetSize) || !readNumber(bytes, pos, '\n', sourceSize) ||
        targetSize == 0 || targetSize > kJournalMaxPath || sourceSize > kJournalMaxPath ||
        trailer - pos < targetSize + sourceSize + 1 || bytes[pos + targetSize + sourceSize] != '\n')
      return damaged("malformed record");
    std::string target = bytes.substr(pos, targetSize);
    std::string source = bytes.substr(pos + targetSize, sourceSize);
    pos += targetSize + sourceSize + 1;
    FileOp op;
    switch (letter) {
      case 'U':
        if (!source.empty()) return damaged("malformed record");
        op.kind = FileOpKind::Remove;
        break;
      case 'L': op.kind = FileOpKind::Symlink; break;
      case 'M':
        if (source.empty()) return damaged("malformed record");
        op.kind = FileOpKind::MoveStaged;
        break;
      default: return damaged("malformed record");
    }
    op.source = std::move(source);
    if (target[0] != '/' || !manifest.emplace(std::move(target), std::move(op)).second)
      return damaged("malformed record");
    ++records;
  }
  if (records != count) return damaged("cut short");
  return JournalRead::Valid;
}

JournalRead readJournal(const std::string& path, Manifest& manifest, std::string& reason) {
  manifest.clear();
  Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return JournalRead::Absent;
    reason = "cannot be read";
    return JournalRead::Damaged;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    return JournalRead::Damaged;
  }
  if (static_cast<uint64_t>(st.st_size) > kJournalMaxBytes) {
    reason = "too large";
    return JournalRead::Damaged;
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return decodeJournal(bytes, manifest, reason);
}

bool writeJournal(const Manifest& manifest, const std::string& draft, const std::string& path) {
  const std::string bytes = encodeJournal(manifest);
  if (unlink(draft.c_str()) != 0 && errno != ENOENT) return false;
  Fd fd(open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  bool written = writeAll(fd.get(), bytes) && fsync(fd.get()) == 0;
  int code = errno;
  if (fd.close() != 0 && written) {
    written = false;
    code = errno;
  }
  if (!written || rename(draft.c_str(), path.c_str()) != 0) {
    if (written) code = errno;
    unlink(draft.c_str());
    errno = code;
    return false;
  }
  if (syncFolderOf(path)) return true;
  // Not known to be durable: it must not be taken for a commit in progress.
  code = errno;
  unlink(path.c_str());
  errno = code;
  return false;
}

bool removeJournal(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  return syncFolderOf(path);
}
