/*
 * Refreshes the kept repository index. It first reads the validators and serial stored beside the
 * kept index. It then asks each repository in turn for its index with a conditional request and
 * writes the answer to a temporary file. Only after the header's signature and serial pass does it
 * rename that file over the kept index and rewrite the state file. parseKeptState and
 * keptStateText read and write that state file's "key value" lines.
 */
#include "updater/index_fetch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "model/layout.h"
#include "ui/console.h"
#include "updater/file_sink.h"
#include "updater/folder.h"

namespace {

// Longer state files are read only up to this many bytes; the rest is silently ignored.
constexpr size_t kMaxStateSize = 4096;

// Returns the text after the last '/', or the whole text when there is none, because npos + 1
// wraps to 0.
std::string baseName(const char* path) {
  std::string text = path;
  return text.substr(text.rfind('/') + 1);
}

// A missing file gives an empty string, which parses to an empty KeptState. Reads are retried on
// EINTR, and the bytes read so far are kept on end of file or any other error.
std::string readSmallFile(const Folder& folder, const std::string& name) {
  Fd fd = folder.openRead(name);
  if (!fd) return {};
  std::string text(kMaxStateSize, '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

// The header of a whole, signed index file; false when it is not one.
IndexRead readHeader(const std::string& path, const TrustKeys& trust, IndexHeader& header) {
  std::vector<IndexEntry> none;
  IndexOptions headerOnly;
  // Rejecting every entry collects none, so only the header and its signature check count.
  headerOnly.keep = [](const IndexEntry&) { return false; };
  return readIndexFile(path, trust, headerOnly, header, none);
}

}  // namespace

// Lines without a space and unknown keys are skipped. A later line with the same key overwrites an
// earlier one.
KeptState parseKeptState(const std::string& text) {
  KeptState state;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string key = line.substr(0, blank), value = line.substr(blank + 1);
    if (key == "repository") {
      state.repository = value;
    } else if (key == "etag" && usableValidator(value)) {
      state.etag = value;
    } else if (key == "last-modified" && usableValidator(value)) {
      state.lastModified = value;
    } else if (key == "serial" && !value.empty() && value.size() <= 10 &&
               value.find_first_not_of("0123456789") == std::string::npos) {
      // The ten-digit limit keeps stoull from overflowing. Ten digits can still exceed 32 bits, as
      // with 4294967296, which is dropped here.
      uint64_t serial = std::stoull(value);
      if (serial <= 0xFFFFFFFFu) {
        state.serial = static_cast<uint32_t>(serial);
        state.haveSerial = true;
      }
    }
  }
  return state;
}

// The repository line is always written; the other keys are written only when set, so an empty
// etag is never stored.
std::string keptStateText(const KeptState& state) {
  std::string text = "repository " + state.repository + "\n";
  if (!state.etag.empty()) text += "etag " + state.etag + "\n";
  if (!state.lastModified.empty()) text += "last-modified " + state.lastModified + "\n";
  if (state.haveSerial) text += "serial " + std::to_string(state.serial) + "\n";
  return text;
}

UpdaterStatus refreshIndex(Console& console, Fetcher& fetcher, const std::vector<std::string>& repositories,
                           const TrustKeys& trust, const FetchSettings& settings, CurrentIndex& current) {
  Folder folder;
  if (!folder.open(layout::kUpdaterDirectory)) {
    error(console, "cannot open %s: %s", layout::kUpdaterDirectory, std::strerror(errno));
    return UpdaterStatus::Failed;
  }
  const std::string keptName = baseName(layout::kKeptIndex);
  const std::string fetchedName = baseName(layout::kFetchedIndex);
  const std::string stateName = baseName(layout::kKeptIndexValidators);
  const std::string stateTemporary = baseName(layout::kFetchedIndexValidators);

  // The last index accepted: the kept one, and the serial noted beside it
  // (which still counts should the kept file be damaged).
  const KeptState state = parseKeptState(readSmallFile(folder, stateName));
  IndexHeader kept;
  const bool keptGood = static_cast<bool>(readHeader(layout::kKeptIndex, trust, kept));
  bool haveLast = state.haveSerial || keptGood;
  // With a recorded serial of 7 and a kept header serial of 5, the floor is 7. Without either,
  // haveLast is false and any serial passes.
  uint32_t last = std::max(state.haveSerial ? state.serial : 0u, keptGood ? kept.serial : 0u);

  // This is the status returned when the repository list is empty.
  UpdaterStatus status = UpdaterStatus::Usage;
  for (const std::string& repository : repositories) {
    std::string url;
    if (!fetcher.fileUrl(repository, kRepositoryIndexName, url)) {
      error(console, "not a repository URL (http:// or https://): %s", shownUrl(repository).c_str());
      status = UpdaterStatus::Usage;
      continue;
    }
    const std::string shown = shownUrl(url);
    FetchRequest request;
    request.url = url;
    // The repository is kept without its credentials.
    if (keptGood && state.repository == shownUrl(repository)) {
      request.etag = state.etag;
      request.lastModified = state.lastModified;
    }
    FileSink sink(folder, fetchedName, kMaxIndexBytes, 0);
    FetchResult result = fetcher.fetch(request, sink);
    bool written = sink.finish();
    if (result.outcome == FetchOutcome::NotModified && keptGood) {
      current = {repository, kept, true};
      return UpdaterStatus::Ok;
    }
    // A complete answer the sink could not finish is treated as stopped: it is removed and
    // reported as a write error.
    if (result.outcome == FetchOutcome::Done && !written) result.outcome = FetchOutcome::Stopped;
    if (result.outcome != FetchOutcome::Done) (void)folder.remove(fetchedName);
    // This is a 304 answer with no good kept index to fall back on.
    if (result.outcome == FetchOutcome::NotModified) {
      error(console, "index refused: %s: the server sent none", shown.c_str());
      status = UpdaterStatus::IndexRefused;
      continue;
    }
    if (result.outcome == FetchOutcome::Stopped) {
      if (sink.tooLarge()) {
        error(console, "index refused: %s: larger than %" PRIu64 " bytes", shown.c_str(), kMaxIndexBytes);
        status = UpdaterStatus::IndexRefused;
        continue;
      }
      error(console, "cannot write %s: %s", layout::kFetchedIndex, std::strerror(sink.error()));
      // Write errors end the whole refresh instead of trying the next repository.
      return sink.error() == ENOSPC ? UpdaterStatus::NoRoom : UpdaterStatus::Failed;
    }
    if (result.outcome != FetchOutcome::Done) {
      status = reportFetchFailure(console, url, result, settings);
      continue;
    }

    IndexHeader fresh;
    IndexRead read = readHeader(layout::kFetchedIndex, trust, fresh);
    if (!read) {
      (void)folder.remove(fetchedName);
      error(console, "index refused: %s: %s", shown.c_str(), read.problem.c_str());
      status = UpdaterStatus::IndexRefused;
      continue;
    }
    // An equal serial passes; only a strictly older one is refused.
    if (haveLast && fresh.serial < last) {
      (void)folder.remove(fetchedName);
      error(console, "stale index: %s: serial %u is older than the last accepted %u", shown.c_str(),
            fresh.serial, last);
      status = UpdaterStatus::StaleIndex;
      continue;
    }
    KeptState next;
    next.repository = shownUrl(repository);
    next.etag = result.etag;
    next.lastModified = result.lastModified;
    next.haveSerial = true;
    next.serial = fresh.serial;
    // The index is renamed first, then the state file is replaced, then the folder is synced. A
    // failure in any step stops with Failed.
    if (!folder.rename(fetchedName, keptName) || !folder.replace(stateName, stateTemporary, keptStateText(next)) ||
        !folder.sync()) {
      error(console, "cannot write %s: %s", layout::kKeptIndex, std::strerror(errno));
      return UpdaterStatus::Failed;
    }
    current = {repository, fresh, false};
    return UpdaterStatus::Ok;
  }
  return status;
}
