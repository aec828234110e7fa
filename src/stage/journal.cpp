/*
 * Encodes a manifest as the commit journal and reads it back. The journal is a head, then one
 * record per operation, then a trailer holding the record count and the SHA-256 hex of every byte
 * before it. writeJournal streams the same bytes that encodeJournal builds in memory, first to a
 * draft and then renamed into place. Decoding checks the trailer before any record, so a cut or
 * altered file reads as Damaged with a reason and an empty manifest.
 */
#include "stage/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/crypto.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "stage/folders.h"
#include "stage/journal_bounds.h"

namespace {

constexpr char kEnd[] = "end ";

// The journal is written in blocks of about this size.
constexpr size_t kJournalBlock = 32768;

std::string hexOf(const uint8_t (&digest)[platform::SHA256::kDigestSize]) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

std::string digestHex(const char* data, size_t size) {
  platform::SHA256 hasher;
  hasher.feed(data, size);
  uint8_t digest[platform::SHA256::kDigestSize];
  hasher.finish(digest);
  return hexOf(digest);
}

// Move and MoveStaged share 'M', which decodes as MoveStaged.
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
  // Rejects an empty number, one longer than 12 digits, one that runs to the end of bytes, or one
  // not followed by stop. pos moves only on success.
  const char* first = bytes.data() + pos;
  const char* last = bytes.data() + bytes.size();
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end == first || end == last || *end != stop || end - first > 12)
    return false;
  pos = static_cast<size_t>(end - bytes.data()) + 1;
  return true;
}

// Retries after EINTR and turns a write of zero bytes into ENOSPC, so errno names the failure.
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

// A record is a header line, then target and source back to back and a newline. A removal's source
// is written empty. Example: a move of /s/x to /a/b gives "M 4 4", a newline, "/a/b/s/x" and a
// newline.
void appendRecord(std::string& out, const std::string& target, const FileOp& op) {
  const std::string& source = op.kind == FileOpKind::Remove ? std::string() : op.source;
  out += letterOf(op.kind);
  out += ' ';
  out += std::to_string(target.size());
  out += ' ';
  out += std::to_string(source.size());
  out += '\n';
  out += target;
  out += source;
  out += '\n';
}

}  // namespace

std::string encodeJournal(const Manifest& manifest) {
  std::string bytes = kJournalHead;
  for (const auto& [target, op] : manifest) appendRecord(bytes, target, op);
  return sealJournal(std::move(bytes), manifest.size());
}

// The digest covers body as given, head included. The count is checked against the records
// decoded.
std::string sealJournal(std::string body, size_t count) {
  const std::string digest = digestHex(body.data(), body.size());
  body += kEnd + std::to_string(count) + ' ' + digest + '\n';
  return body;
}

JournalRead decodeJournal(const std::string& bytes, Manifest& manifest, std::string& reason) {
  manifest.clear();
  auto damaged = [&](std::string why) {
    manifest.clear();
    reason = std::move(why);
    return JournalRead::Damaged;
  };
  if (bytes.size() > kJournalMaxBytes) return damaged("too large");
  if (bytes.compare(0, sizeof kJournalHead - 1, kJournalHead) != 0) return damaged("not a journal");
  // The last line holds the count and the digest of everything before it.
  if (bytes.empty() || bytes.back() != '\n') return damaged("cut short");
  // Searching from before the final newline finds the newline that ends the line above the
  // trailer.
  const size_t lastLine = bytes.rfind('\n', bytes.size() - 2);
  if (lastLine == std::string::npos) return damaged("cut short");
  const size_t trailer = lastLine + 1;
  if (bytes.compare(trailer, sizeof kEnd - 1, kEnd) != 0) return damaged("cut short");
  size_t pos = trailer + sizeof kEnd - 1;
  size_t count = 0;
  if (!readNumber(bytes, pos, ' ', count)) return damaged("cut short");
  // Everything after the count must be exactly the digest of the bytes before the trailer,
  // followed by a newline.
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
    // Both sizes must be in bounds, and the record must end in its newline before the trailer. For
    // example, "M 4 4" needs nine more bytes, the last of them a newline.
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
    if (target[0] != '/') return damaged("malformed record");
    // Checked whole: what no commit of the installer writes is never applied.
    if (const char* why = outOfJournalBounds(target, op))
      return damaged("record " + std::to_string(records + 1) + ": " + why);
    // An entry the manifest refuses damages the whole journal.
    if (!manifest.emplace(target, op)) return damaged("malformed record");
    ++records;
  }
  // A trailer count other than the number of records found also reads as damage.
  if (records != count) return damaged("cut short");
  return JournalRead::Valid;
}

JournalRead readJournal(const std::string& path, Manifest& manifest, std::string& reason) {
  manifest.clear();
  // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a FIFO at the path from blocking the open. Any
  // error other than a missing file or folder reads as Damaged.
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
  // A file that shrank after fstat yields fewer bytes, and decoding then reports them.
  bytes.resize(done);
  return decodeJournal(bytes, manifest, reason);
}

bool writeJournal(const Manifest& manifest, const std::string& draft, const std::string& path) {
  Folder folder = openFolder(folderOf(path), true);
  // The draft must sit in the same folder, since both names are taken relative to that folder's
  // one handle. Otherwise errno is EXDEV.
  if (!folder || folderOf(draft) != folderOf(path)) {
    if (folder) errno = EXDEV;
    return false;
  }
  const int at = folder->fd.get();
  const std::string draftName = nameOf(draft);
  const std::string name = nameOf(path);
  // A draft left by a cut run is removed first, so that O_EXCL below makes a fresh file.
  if (unlinkat(at, draftName.c_str(), 0) != 0 && errno != ENOENT) return false;
  Fd fd(openat(at, draftName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  // Written in blocks as the records are made, the digest taken along: the
  // whole journal is never held at once.
  platform::SHA256 hasher;
  std::string block;
  // Room for a block and one more record of the longest paths: it never grows.
  block.reserve(kJournalBlock + 2 * kJournalMaxPath + 64);
  block = kJournalHead;
  bool written = true;
  // pass writes the block once it reaches kJournalBlock, or always when last is set. After a
  // failed write it does nothing, so written stays false.
  auto pass = [&](bool last) {
    if (!written || (!last && block.size() < kJournalBlock)) return;
    hasher.feed(block.data(), block.size());
    written = writeAll(fd.get(), block);
    block.clear();
  };
  for (const auto& [target, op] : manifest) {
    appendRecord(block, target, op);
    pass(false);
  }
  pass(true);
  uint8_t digest[platform::SHA256::kDigestSize];
  hasher.finish(digest);
  // Same trailer as sealJournal, so decodeJournal reads either output.
  std::string trailer = kEnd + std::to_string(manifest.size()) + ' ' + hexOf(digest) + '\n';
  written = written && writeAll(fd.get(), trailer) && fsync(fd.get()) == 0;
  // code keeps the errno of the first failure, so a later close error or the unlink below cannot
  // hide it.
  int code = errno;
  if (fd.close() != 0 && written) {
    written = false;
    code = errno;
  }
  // Only a fully written and synced draft is renamed. On any failure the draft is unlinked and the
  // journal's name never appears.
  if (!written || renameat(at, draftName.c_str(), at, name.c_str()) != 0) {
    if (written) code = errno;
    unlinkat(at, draftName.c_str(), 0);
    errno = code;
    return false;
  }
  if (fsync(at) == 0) return true;
  // Not known to be durable: it must not be taken for a commit in progress.
  code = errno;
  unlinkat(at, name.c_str(), 0);
  errno = code;
  return false;
}

// A missing folder means there is no journal to remove. The folder is flushed so that the removal
// is durable.
bool removeJournal(const std::string& path) {
  Folder folder = openFolder(folderOf(path), false);
  if (!folder) return errno == ENOENT;
  if (unlinkat(folder->fd.get(), nameOf(path).c_str(), 0) != 0 && errno != ENOENT) return false;
  return fsync(folder->fd.get()) == 0;
}
