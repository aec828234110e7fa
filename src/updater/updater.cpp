/*
 * Runs the updater as a process. It parses the arguments, reads a command-line certificate file,
 * enters the root, then merges the settings file with the options into FetchSettings. With those
 * it refreshes the index, reads the kept index filtered for the installed and named packages,
 * plans the update and surveys the download folder against the plan. "check" stops after printing
 * the plan; "download" also fetches the plan from the repository that supplied the index.
 */
#include "updater/updater.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

#include "db/repository.h"
#include "install/run_rules.h"
#include "model/layout.h"
#include "model/version.h"
#include "package/index.h"
#include "package/trust.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "resolve/install_flags.h"
#include "ui/console.h"
#include "updater/config.h"
#include "updater/download.h"
#include "updater/folder.h"
#include "updater/index_fetch.h"
#include "updater/planner.h"
#include "updater/status.h"

namespace {

// Printed to stderr whenever parseOptions refuses the arguments.
const char kUsage[] =
    "usage: updater [-q] [-r ROOT] [--repository URL]... [--ca-file FILE] [--timeout SECONDS] "
    "check|download [NAME...]\n";

// Settings files and certificates are small.
constexpr std::streamsize kMaxTextFile = 1 << 20;

// An unset caFile or timeout, or an empty repositories list, means the settings file's value is
// used instead.
struct Options {
  bool quiet = false;
  std::string root;
  std::vector<std::string> repositories;
  std::optional<std::string> caFile;
  std::optional<uint32_t> timeout;
  std::string command;
  std::vector<std::string> names;
};

// Reads the arguments in one pass, left to right. For example, {"-r", "/x", "check", "a"} gives
// root "/x", command "check" and names {"a"}. A repeated --repository adds another URL, while a
// repeated -r or --ca-file keeps the last one. It returns false on an unknown dash option, on an
// option missing its value, or on a first bare word other than a command.
bool parseOptions(const std::vector<std::string>& args, Options& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as the option's value and skips over it; it fails if the option is
    // the last argument.
    auto value = [&](std::string& out) {
      if (i + 1 == args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "-q") {
      o.quiet = true;
    } else if (arg == "-r") {
      if (!value(o.root)) return false;
    } else if (arg == "--repository") {
      if (!value(text)) return false;
      o.repositories.push_back(text);
    } else if (arg == "--ca-file") {
      if (!value(text)) return false;
      o.caFile = text;
    } else if (arg == "--timeout") {
      uint32_t seconds = 0;
      if (!value(text) || !parseTimeout(text, seconds)) return false;
      o.timeout = seconds;
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else if (o.command.empty()) {
      if (arg != "check" && arg != "download") return false;
      o.command = arg;
    } else {
      o.names.push_back(arg);
    }
  }
  // Arguments made only of options, with no command, are refused.
  return !o.command.empty();
}

// The whole of a small text file; false with errno set.
bool readText(const std::string& path, std::string& text) {
  // Reads in 4096-byte chunks and counts each one before keeping it. A file of 1048577 bytes
  // passes 256 full chunks, which is exactly the limit, and then fails with EFBIG on the 1-byte
  // chunk that follows.
  FileReader in;
  if (!in.open(path)) return false;
  std::ostringstream out;
  char buffer[4096];
  std::streamsize total = 0;
  // A short final read returns false but still has a gcount, so its bytes are kept; the loop ends
  // on the first read that brings nothing.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    total += in.gcount();
    if (total > kMaxTextFile) {
      errno = EFBIG;
      return false;
    }
    out.write(buffer, in.gcount());
  }
  // This separates a read error from a normal end of file.
  if (in.bad()) {
    errno = EIO;
    return false;
  }
  text = out.str();
  return true;
}

// Gives the index date as UTC text, or "?" if gmtime_r cannot convert the seconds.
std::string dateText(uint32_t seconds) {
  time_t t = seconds;
  std::tm tm{};
  char text[32] = "?";
  if (gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// Reads the kept index for the plan: what relates to the installed and
// named packages, then again as long as that brings in new needs (a few
// times at most), keeping also what provides them.
IndexRead readForPlan(const PackageSet& set, const std::vector<std::string>& names,
                      std::vector<IndexEntry>& entries) {
  // Each pass reads the whole index file again through the filter. After the eighth pass the
  // result is returned even if the needs would still grow.
  constexpr int kMostPasses = 8;
  PlanFilter filter(set, names);
  IndexHeader header;
  IndexOptions options;
  // The filter is captured by reference, so needs learned after one pass widen what the next pass
  // keeps.
  options.keep = [&](const IndexEntry& e) { return filter.keeps(e); };
  IndexRead read;
  for (int pass = 0; pass < kMostPasses; ++pass) {
    read = readIndexFile(layout::kKeptIndex, builtinTrust(), options, header, entries);
    // Stops on a refused read, or when the entries read bring in no new needs.
    if (!read || !filter.learnNeeds(entries)) break;
  }
  return read;
}

// Indexes plan.files and survey.files with the same position, so the survey must hold one download
// per planned file, in the same order.
void printPlan(Console& console, const UpdatePlan& plan, const DownloadSurvey& survey, const Folder& folder) {
  for (size_t i = 0; i < plan.files.size(); ++i) {
    const PlannedFile& file = plan.files[i];
    const PlannedDownload& d = survey.files[i];
    const IndexEntry& e = *file.entry;
    std::string what = file.replaces.empty() ? "install " + packageText(e)
                                             : "upgrade " + file.replaces + " to " + packageText(e);
    std::string state;
    if (d.present)
      state = ", downloaded";
    else if (d.partBytes > 0)
      state = ", " + std::to_string(kilobytes(d.partBytes)) + " kB of it downloaded";
    std::string why;
    // The reason "named" is shown only for new installs; an upgrade already names the package it
    // replaces.
    if (file.reason == PlanReason::Needed) why = ", needed by " + file.neededBy;
    if (file.reason == PlanReason::Named && file.replaces.empty()) why = ", named";
    info(console, "%s: %s, %" PRIu64 " kB%s%s", what.c_str(), e.fileName.c_str(), kilobytes(e.fileSize),
         state.c_str(), why.c_str());
  }
  for (const HeldPackage& held : plan.held)
    info(console, "keep %s: %s waits: %s", held.installed.c_str(), held.newest.c_str(), held.why.c_str());
  // Held packages are listed even when there is nothing to download.
  if (plan.files.empty()) {
    info(console, "up to date: nothing to download");
    return;
  }
  // Returning here keeps the subtraction below from wrapping: it runs only when room is at least
  // toFetch. For example, 10240 kB of room and 3072 kB to fetch leave 7168 kB.
  if (survey.toFetch > survey.room) {
    warning(console, "not enough room in %s: %" PRIu64 " kB to fetch, %" PRIu64 " kB free", folder.path().c_str(),
            kilobytes(survey.toFetch), survey.room / 1024);
    return;
  }
  info(console, "%zu file%s, %" PRIu64 " kB to fetch; %" PRIu64 " kB free in %s after the download",
       plan.files.size(), plan.files.size() == 1 ? "" : "s", kilobytes(survey.toFetch),
       (survey.room - survey.toFetch) / 1024, folder.path().c_str());
}

// Runs the steps in order, and any failing step returns its status at once.
UpdaterStatus run(const Options& o, const std::string& certificatesGiven, Fetcher& fetcher) {
  Console console;
  console.quiet = o.quiet;

  UpdaterConfig config;
  // Without a settings file, the defaults of UpdaterConfig apply.
  if (fileExists(layout::kUpdaterConfig)) {
    std::string text, why;
    if (!readText(layout::kUpdaterConfig, text)) {
      error(console, "cannot read %s: %s", layout::kUpdaterConfig, std::strerror(errno));
      return UpdaterStatus::Usage;
    }
    if (!parseUpdaterConfig(text, config, &why)) {
      error(console, "%s: %s", layout::kUpdaterConfig, why.c_str());
      return UpdaterStatus::Usage;
    }
  }
  // Repositories given on the command line replace those of the settings file; they are not added
  // to them.
  const std::vector<std::string>& repositories = o.repositories.empty() ? config.repositories : o.repositories;
  if (repositories.empty()) {
    error(console, "no repository: give --repository URL, or a repository line in %s", layout::kUpdaterConfig);
    return UpdaterStatus::Usage;
  }
  FetchSettings settings;
  settings.timeoutSeconds = o.timeout.value_or(config.timeoutSeconds);
  settings.minRate = config.minRate;
  settings.certificates = certificatesGiven;
  // The settings file's certificate file is read only when the command line gave none, and it is
  // read inside the root.
  if (!o.caFile && !config.caFile.empty() && !readText(config.caFile, settings.certificates)) {
    error(console, "cannot read %s: %s", config.caFile.c_str(), std::strerror(errno));
    return UpdaterStatus::Usage;
  }
  fetcher.configure(settings);
  // Checked before any fetch, so an unusable trust fails before anything is downloaded.
  if (!builtinTrustValid()) {
    error(console, "the trust built into this updater is unusable: it accepts no index");
    return UpdaterStatus::Failed;
  }

  CurrentIndex current;
  UpdaterStatus status =
      refreshIndex(console, fetcher, repositories, builtinTrust(), settings, current);
  if (status != UpdaterStatus::Ok) return status;
  info(console, "index: serial %u of %s from %s%s", current.header.serial, dateText(current.header.date).c_str(),
       shownUrl(current.repository).c_str(), current.unchanged ? " (unchanged)" : "");

  // The architecture comes from the environment variable arch, and is "i386" when that is unset.
  const char* arch = std::getenv("arch");
  PackageSet set;
  loadRepository(console, set, arch != nullptr ? arch : "i386");
  std::vector<IndexEntry> entries;
  if (IndexRead read = readForPlan(set, o.names, entries); !read) {
    error(console, "index refused: %s: %s", layout::kKeptIndex, read.problem.c_str());
    return UpdaterStatus::IndexRefused;
  }
  UpdatePlan plan = planUpdate(set, entries, o.names, upgradeRunRules(InstallFlag::AllowUpgrade));

  Folder folder;
  DownloadSurvey survey;
  // The same message serves both failures; strerror shows the errno of whichever call failed.
  if (!folder.open(layout::kDownloadDirectory) || !surveyDownloads(folder, plan, survey)) {
    error(console, "cannot open %s: %s", layout::kDownloadDirectory, std::strerror(errno));
    return UpdaterStatus::Failed;
  }
  printPlan(console, plan, survey, folder);
  if (!plan.files.empty() && fileExists(layout::kIgnoreMarker))
    warning(console, "%s exists: the upgrade run passes the download folder over", layout::kIgnoreMarker);
  // Refused names are reported, but they do not stop the plan from being printed or downloaded.
  for (const std::string& line : plan.refused) error(console, "cannot plan %s", line.c_str());
  // A named package that cannot come now does not hold back the rest of the
  // plan, but the status says so.
  const UpdaterStatus planned = !plan.refused.empty() ? UpdaterStatus::NotPlanned
                                : plan.files.empty()  ? UpdaterStatus::Ok
                                                      : UpdaterStatus::UpdatesAvailable;
  // "check" downloads nothing: it returns 100 when files are planned, 0 when up to date, or
  // NotPlanned.
  if (o.command == "check") return planned;

  // Downloads from the repository that supplied the index, using the survey of what is already in
  // the folder.
  status = downloadPlan(console, fetcher, current.repository, folder, survey, settings);
  if (status != UpdaterStatus::Ok) return status;
  if (!plan.files.empty()) info(console, "the download folder holds the plan: the next upgrade run installs it");
  // A completed download reports Ok rather than UpdatesAvailable, but NotPlanned is still passed
  // on.
  return planned == UpdaterStatus::NotPlanned ? planned : UpdaterStatus::Ok;
}

}  // namespace

// The order matters: arguments first, then the command-line certificate file read from the
// caller's filesystem, then the chroot.
int runUpdater(const std::vector<std::string>& args, Fetcher& fetcher) {
  Options o;
  if (!parseOptions(args, o)) {
    std::fputs(kUsage, stderr);
    return static_cast<int>(UpdaterStatus::Usage);
  }
  // A certificate file on the command line is the caller's, read before the
  // root changes; the settings file's is read inside the root.
  std::string certificates;
  if (o.caFile && !readText(*o.caFile, certificates)) {
    std::fprintf(stderr, "updater: cannot read %s: %s\n", o.caFile->c_str(), std::strerror(errno));
    return static_cast<int>(UpdaterStatus::Usage);
  }
  // The chroot happens only with -r; a root that cannot be entered gives status 255.
  if (!o.root.empty() && chroot(o.root.c_str()) != 0) {
    std::perror("chroot");
    return static_cast<int>(UpdaterStatus::RootUnusable);
  }
  // The chdir to "/" runs even without -r, so the paths used in run are resolved from the root's
  // top.
  if (chdir("/") != 0) {
    std::perror("chdir");
    return static_cast<int>(UpdaterStatus::RootUnusable);
  }
  return static_cast<int>(run(o, certificates, fetcher));
}
