#include "cli/postlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "model/layout.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "stage/dry_run.h"
#include "stage/guard.h"
#include "stage/staging_area.h"
#include "ui/console.h"

namespace {

bool postLogLoaded = false;

// The kept part of the log: its last kPostLogKeptBytes at most, starting at
// a line. Empty when there is no log or it is not a regular file (a FIFO or
// device in its place neither blocks nor feeds the run).
std::string readKeptLog() {
  Fd fd(open(layout::kPostLog, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t start = size > kPostLogKeptBytes ? size - kPostLogKeptBytes : 0;
  std::string bytes(static_cast<size_t>(size - start), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = pread(fd.get(), bytes.data() + done, bytes.size() - done,
                        static_cast<off_t>(start + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  if (start > 0) {
    // The first line kept is the first one that starts within the window.
    size_t feed = bytes.find('\n');
    bytes.erase(0, feed == std::string::npos ? bytes.size() : feed + 1);
  }
  return bytes;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

void loadPostLog(Console& console) {
  if (dryRun()) return;  // the log on flash stays as it is
  const std::string bytes = readKeptLog();
  std::vector<std::string> kept;
  // A last line without its line feed is dropped: it may have been cut off.
  size_t start = 0;
  for (size_t feed; (feed = bytes.find('\n', start)) != std::string::npos; start = feed + 1)
    kept.emplace_back(bytes, start, feed - start);
  // The old lines go before those this run printed already.
  console.messageLog.insert(console.messageLog.begin(), kept.begin(), kept.end());
  postLogLoaded = true;
}

void savePostLog(Console& console) {
  if (dryRun()) return;
  if (!postLogLoaded && console.messageLog.empty()) return;
  // The whole new log is written beside the old one and renamed over it: a
  // cut leaves either the old log or the new one.
  std::string bytes = postLogLoaded ? std::string() : readKeptLog();
  for (const std::string& line : console.messageLog) {
    bytes += line;
    bytes += '\n';
  }
  const std::string draft = layout::kPostLogDraft;
  if (!mayChange(layout::kPostLog) || !prepareStagingFolder(parentDir(draft))) return;
  unlink(draft.c_str());
  Fd fd(open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return;
  bool written = writeAll(fd.get(), bytes) && fsync(fd.get()) == 0;
  if (fd.close() != 0) written = false;
  if (!written || !renameFile(draft, layout::kPostLog)) {
    unlink(draft.c_str());
    return;
  }
  Fd folder(open(parentDir(layout::kPostLog).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) fsync(folder.get());
}
