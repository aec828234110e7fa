/*
 * Works out which planned files the download folder already holds, then fetches the rest into
 * dot-named part files, checks each against the index and renames them into place. surveyDownloads
 * must run first: downloadPlan reads each entry's present, partBytes and foreignPart, and the
 * survey's toFetch and room. Each fetch writes through a FileSink that continues from partBytes,
 * and one Progress bar counts bytes across all files. Only after every file checks out are the
 * parts renamed and the folder synced, and then package and part names outside the plan are
 * removed and the folder synced again.
 */
#include "updater/download.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <set>

#include "model/layout.h"
#include "ui/console.h"
#include "updater/file_sink.h"

namespace {

constexpr int kBarWidth = 50;

// Both pointers must reach kSha256Size bytes.
bool sameDigest(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, kSha256Size) == 0; }

// Whether the file name of the folder holds exactly the entry's bytes.
bool holdsEntry(const Folder& folder, const std::string& name, const IndexEntry& entry) {
  Fd fd = folder.openRead(name);
  uint8_t digest[kSha256Size];
  uint64_t size = 0;
  // A link, a non-regular file, a read failure, or a size or digest other than the index's all
  // give false.
  return fd && hashFile(fd.get(), digest, size) && size == entry.fileSize && sameDigest(digest, entry.sha256);
}

bool isPackageName(const std::string& name) {
  // Dot names are never package names, so parts are left to isPartName; "a.vpk" passes, ".x.vpk"
  // and ".vpk" do not.
  if (name.empty() || name[0] == '.' || name.size() < 4) return false;
  std::string end = name.substr(name.size() - 4);
  return end == ".vpk" || end == ".kpk";
}

// A dot name the updater downloads under: "." + 64 hex digits + ".part".
bool isPartName(const std::string& name) {
  // The part name for 64 zero digits gives the expected length and the text after the digits (from
  // index 65), so only the digit run is checked character by character.
  const std::string sample = layout::downloadPartName(std::string(64, '0'));
  if (name.size() != sample.size() || name[0] != '.' || name.compare(65, std::string::npos, sample, 65) != 0)
    return false;
  // Only lowercase hex matches, so a name with uppercase digits is left alone by the cleanup.
  return std::all_of(name.begin() + 1, name.begin() + 65,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The download progress: one bar for all files, counted in bytes, redrawn
// when its fill changes; on a terminal only.
class Progress {
 public:
  // The bar is drawn only when standard output is a terminal; done_ counts either way.
  Progress(Console& console, uint64_t total) : console_(console), total_(total), shown_(isatty(1) != 0) {}
  void add(uint64_t bytes) {
    done_ += bytes;
    if (!shown_) return;
    // A restart from byte 0 counts a part's bytes again, so done_ can pass total_; the clamp keeps
    // filled within kBarWidth so the padding length cannot wrap.
    uint64_t shown = std::min(done_, total_);
    // With nothing to fetch the bar shows full; e.g. total 2000, done 500: filled 500*50/2000 =
    // 12, percent 25.
    uint64_t filled = total_ == 0 ? kBarWidth : shown * kBarWidth / total_;
    uint64_t percent = total_ == 0 ? 100 : shown * 100 / total_;
    setProgress(console_, "downloading [" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') +
                              "] " + std::to_string(percent) + "%");
  }
  // Every path that prints a message calls this first.
  void clear() {
    if (shown_) setProgress(console_, "");
  }

 private:
  Console& console_;
  uint64_t total_;
  bool shown_;
  uint64_t done_ = 0;
};

}  // namespace

// 0 gives 0, 1 and 1024 give 1, 1025 gives 2.
uint64_t kilobytes(uint64_t bytes) { return (bytes + 1023) / 1024; }

bool surveyDownloads(const Folder& folder, const UpdatePlan& plan, DownloadSurvey& survey) {
  // Reset first so that nothing of an earlier survey is carried over.
  survey = DownloadSurvey();
  for (const PlannedFile& file : plan.files) {
    PlannedDownload d;
    d.entry = file.entry;
    d.present = holdsEntry(folder, file.entry->fileName, *file.entry);
    const std::string part = layout::downloadPartName(sha256Hex(file.entry->sha256));
    // A part longer than its file cannot be continued: it is fetched anew,
    // into a new file.
    if (!d.present) {
      // partBytes stays 0 unless an own regular file stands there; a stat failure other than
      // ENOENT also counts as foreign.
      d.foreignPart = folder.entry(part, d.partBytes) == Folder::Entry::Foreign;
      if (d.partBytes > file.entry->fileSize) d.partBytes = 0;
    }
    if (d.present) {
      survey.held += file.entry->fileSize;
    } else {
      // E.g. a file of 1000 bytes with a part of 300: held grows by 300, toFetch by 700.
      survey.held += d.partBytes;
      survey.toFetch += file.entry->fileSize - d.partBytes;
    }
    survey.files.push_back(d);
  }
  struct statvfs st;
  if (statvfs(folder.path().c_str(), &st) != 0) return false;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
  survey.room = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
  return true;
}

UpdaterStatus downloadPlan(Console& console, Fetcher& fetcher, const std::string& repository,
                           const Folder& folder, DownloadSurvey& survey, const FetchSettings& settings) {
  // Only the bytes still to come are weighed; e.g. toFetch 5000, room 4096 reports 5 kB needed and
  // 4 kB free, the free side rounded down.
  if (survey.toFetch > survey.room) {
    error(console, "no room: %s needs %" PRIu64 " kB more, %" PRIu64 " kB are free", folder.path().c_str(),
          kilobytes(survey.toFetch), survey.room / 1024);
    return UpdaterStatus::NoRoom;
  }
  Progress progress(console, survey.toFetch);
  for (PlannedDownload& d : survey.files) {
    if (d.present) continue;
    const IndexEntry& entry = *d.entry;
    const std::string part = layout::downloadPartName(sha256Hex(entry.sha256));
    std::string url;
    if (!fetcher.fileUrl(repository, entry.fileName, url)) {
      progress.clear();
      error(console, "not a repository URL (http:// or https://): %s", shownUrl(repository).c_str());
      return UpdaterStatus::Usage;
    }
    // Whoever may write in the folder may have put it there: the updater
    // neither waits on it nor writes through it, and fetches the file anew.
    if (d.foreignPart) {
      progress.clear();
      if (!folder.removeAll(part)) {
        error(console, "cannot write %s%s: %s", folder.path().c_str(), part.c_str(), std::strerror(errno));
        return UpdaterStatus::Failed;
      }
      info(console, "removed %s: not a regular file of the updater's own", part.c_str());
      d.foreignPart = false;
    }
    // A part already holding fileSize bytes is not fetched, only checked; an empty file is always
    // fetched, since 0 is never below 0.
    if (d.partBytes < entry.fileSize || entry.fileSize == 0) {
      FileSink sink(folder, part, entry.fileSize, d.partBytes);
      uint64_t last = d.partBytes;
      sink.onProgress([&](uint64_t held) {
        // Only growth is added; a restart from 0 (a whole answer to a range request) resets last
        // without taking anything away.
        if (held >= last) progress.add(held - last);
        last = held;
      });
      FetchRequest request;
      request.url = url;
      request.from = d.partBytes;
      FetchResult result = fetcher.fetch(request, sink);
      // finish runs on every outcome so the file is closed; a failed sync or close turns Done into
      // a write failure.
      bool written = sink.finish();
      if (result.outcome == FetchOutcome::Done && !written) result.outcome = FetchOutcome::Stopped;
      if (result.outcome == FetchOutcome::Stopped && sink.tooLarge()) {
        progress.clear();
        (void)folder.remove(part);
        error(console, "checksum mismatch: %s: more than the %u bytes the index says", shownUrl(url).c_str(),
              entry.fileSize);
        return UpdaterStatus::ChecksumMismatch;
      }
      if (result.outcome == FetchOutcome::Stopped) {
        progress.clear();
        error(console, "cannot write %s%s: %s", folder.path().c_str(), part.c_str(), std::strerror(sink.error()));
        // A full disk maps to NoRoom, any other write error to Failed.
        return sink.error() == ENOSPC ? UpdaterStatus::NoRoom : UpdaterStatus::Failed;
      }
      if (result.outcome != FetchOutcome::Done) {
        progress.clear();
        // A range the server cannot give: the part is of no use.
        if (result.outcome == FetchOutcome::HttpError && result.status == 416) (void)folder.remove(part);
        // On these failures the part stays, so a later run continues from it.
        return reportFetchFailure(console, url, result, settings);
      }
    }
    // The part is checked here whether it was just fetched or already whole; on a mismatch it is
    // removed so the next run starts from 0.
    if (!holdsEntry(folder, part, entry)) {
      progress.clear();
      uint64_t size = 0;
      // The size is read before removal to tell a size mismatch from a digest mismatch.
      bool sized = folder.regularSize(part, size);
      (void)folder.remove(part);
      if (sized && size != entry.fileSize)
        error(console, "checksum mismatch: %s: %" PRIu64 " bytes, the index says %u", shownUrl(url).c_str(), size,
              entry.fileSize);
      else
        error(console, "checksum mismatch: %s: its SHA-256 is not the index's", shownUrl(url).c_str());
      return UpdaterStatus::ChecksumMismatch;
    }
  }
  progress.clear();

  // Every file is whole and checked: in place with them, then away with what
  // the plan does not hold.
  std::set<std::string> kept;
  for (const PlannedDownload& d : survey.files) {
    kept.insert(d.entry->fileName);
    kept.insert(layout::downloadPartName(sha256Hex(d.entry->sha256)));
    if (d.present) continue;
    // renameat replaces any file already standing at the final name.
    if (!folder.rename(layout::downloadPartName(sha256Hex(d.entry->sha256)), d.entry->fileName)) {
      error(console, "cannot write %s%s: %s", folder.path().c_str(), d.entry->fileName.c_str(), std::strerror(errno));
      return UpdaterStatus::Failed;
    }
    info(console, "downloaded %s (%" PRIu64 " kB)", d.entry->fileName.c_str(), kilobytes(d.entry->fileSize));
  }
  // Renames are synced before anything is removed; the result is kept so removals still happen and
  // a failure is reported after them.
  bool synced = folder.sync();
  for (const std::string& name : folder.names()) {
    // Only package and part names are touched; other files in the folder stay.
    if (kept.count(name) != 0 || !(isPackageName(name) || isPartName(name))) continue;
    // A link goes as a link; a folder stays.
    if (folder.remove(name) && !isPartName(name)) info(console, "removed %s: not in the plan", name.c_str());
  }
  // The second sync makes the removals durable.
  if (!synced || !folder.sync()) {
    error(console, "cannot write %s: %s", folder.path().c_str(), std::strerror(errno));
    return UpdaterStatus::Failed;
  }
  return UpdaterStatus::Ok;
}
