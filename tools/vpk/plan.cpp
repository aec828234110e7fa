#include "vpk/plan.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "cli/install_modes.h"
#include "cli/upgrade.h"
#include "db/path_owners.h"
#include "db/repository.h"
#include "install/install_stream.h"
#include "install/observer.h"
#include "install/scheduled.h"
#include "model/layout.h"
#include "model/version.h"
#include "package/trust.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "resolve/install_flags.h"
#include "resolve/ordering.h"
#include "resolve/plan.h"
#include "stage/clash.h"
#include "stage/dry_run.h"
#include "stage/manifest.h"
#include "stage/staged_file.h"
#include "ui/console.h"
#include "vpk/inspect.h"
#include "vpk/signing.h"

namespace vpk {
namespace {

// Where the package files named on the command line wait, inside the scratch
// directory (the child's working directory).
const char kFilesDirectory[] = "files/";

// The installer's console output as a terminal would show it: progress lines
// overwritten and dropped, each finished line passed on with a prefix.
class InstallerLines : public std::streambuf {
 public:
  InstallerLines(std::ostream& target, std::string prefix) : target_(target), prefix_(std::move(prefix)) {}

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    char ch = static_cast<char>(c);
    if (escape_) {
      escape_ = ch != 'h' && ch != 'l';  // "\033[?25l" and "\033[?25h"
    } else if (ch == '\033') {
      escape_ = true;
    } else if (ch == '\r') {
      column_ = 0;
    } else if (ch == '\n') {
      size_t end = line_.find_last_not_of(' ');
      if (end != std::string::npos) target_ << prefix_ << line_.substr(0, end + 1) << '\n';
      line_.clear();
      column_ = 0;
    } else {
      if (column_ < line_.size())
        line_[column_] = ch;
      else
        line_.push_back(ch);
      ++column_;
    }
    return c;
  }
  int sync() override {
    target_.flush();
    return 0;
  }

 private:
  std::ostream& target_;
  std::string prefix_;
  std::string line_;
  size_t column_ = 0;
  bool escape_ = false;
};

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A package file as the run would see it: those named on the command line
// count as uploaded.
std::string shownPath(const std::string& path) {
  if (path.rfind(kFilesDirectory, 0) != 0) return path;
  return layout::kUploadDirectory + path.substr(sizeof kFilesDirectory - 1);
}

std::string fileText(const PackageInfo& file) {
  std::string text = (file.isBundle ? "bundle " : "package ") + packageText(file);
  if (file.isBundle) {
    text += " (members";
    const char* separator = " ";
    for (const auto& member : file.members) {
      if (!member) continue;
      text += separator + packageText(*member);
      separator = ", ";
    }
    text += ")";
  }
  if (file.imageOnly) text += ", image-only";
  return text;
}

// Every message the install-plan checks have for candidate over set: the
// checks speak only of their first finding that the flags do not allow, so
// each one found is allowed in turn until none is left.
std::vector<std::string> checkMessages(const PackageSet& set, const PackageInfo& candidate) {
  std::vector<std::string> messages;
  uint32_t allowed = 0;
  std::streambuf* saved = std::cout.rdbuf();
  std::ostringstream discard;
  for (int round = 0; round < 8; ++round) {
    Console console;
    std::cout.rdbuf(discard.rdbuf());
    uint32_t findings = checkInstall(console, set, candidate, allowed);
    std::cout.rdbuf(saved);
    for (const std::string& line : console.messageLog)
      if (std::find(messages.begin(), messages.end(), line) == messages.end()) messages.push_back(line);
    uint32_t fresh = findings & ~allowed & ~InstallFlag::AllowUpgrade;
    uint32_t next = 0;
    for (uint32_t bit : {InstallFlag::AllowDowngrade, InstallFlag::Reinstall,
                         InstallFlag::AllowUnusable, InstallFlag::AllowConflict})
      if ((fresh & bit) != 0) {
        next = bit;
        break;
      }
    if (next == 0) break;
    allowed |= next;
  }
  // The checks name only the first dependency that is missing.
  for (const DependencyRecord& d : candidate.depends) {
    if (!findProviders(set, d, false).empty()) continue;
    std::string line = "needs " + refText(d) + ", which no enabled installed package provides";
    bool told = false;
    for (const std::string& m : messages) told = told || m.find(" " + refText(d) + " is not installed") != std::string::npos;
    if (!told) messages.push_back(line);
  }
  return messages;
}

struct RecordState {
  uint32_t version = 0;
  uint32_t buildTime = 0;
  bool disabled = false;
  std::string text;
};

std::map<std::string, RecordState> recordStates(const PackageSet& set) {
  std::map<std::string, RecordState> states;
  for (const auto& record : set.packages)
    if (!record->name.empty())
      states[record->name] = {record->version, record->buildTime, record->disabled, packageText(*record)};
  return states;
}

// The changes between two states of the installed set, one line each.
std::vector<std::string> stateChanges(const std::map<std::string, RecordState>& before,
                                      const std::map<std::string, RecordState>& after) {
  std::vector<std::string> lines;
  for (const auto& [name, old] : before) {
    auto now = after.find(name);
    if (now == after.end()) {
      lines.push_back("uninstalled " + old.text);
    } else if (now->second.version != old.version || now->second.buildTime != old.buildTime) {
      lines.push_back("replaced " + old.text + " by " + now->second.text +
                      (now->second.disabled ? " (disabled)" : ""));
    } else if (now->second.disabled != old.disabled) {
      lines.push_back((now->second.disabled ? "disabled " : "enabled ") + old.text);
    }
  }
  for (const auto& [name, now] : after)
    if (before.count(name) == 0)
      lines.push_back("installed " + now.text + (now.disabled ? " (disabled)" : ""));
  return lines;
}

// "a", "a and b", "a, b and c".
std::string namesText(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// A file owned by more than one package, as the plan tells it: its path
// below flash and its owners.
std::string clashText(const std::string& path, const std::vector<std::string>& owners) {
  std::string shown = path.rfind(layout::kFlashPrefix, 0) == 0 ? path.substr(sizeof layout::kFlashPrefix - 1) : path;
  return "clash: " + escapeControls(shown) + ": owned by " + namesText(owners);
}

// The files that more than one installed package owns, in path order.
std::vector<std::string> installedClashes(const PackageSet& set) {
  std::map<std::string, std::vector<std::string>> owners;
  for (const auto& record : set.packages)
    for (const std::string& path : record->files) owners[path].push_back(record->name);
  std::vector<std::string> lines;
  for (const auto& [path, names] : owners)
    if (names.size() > 1) lines.push_back(clashText(path, names));
  return lines;
}

const char* actionName(ScheduledAction action) {
  switch (action) {
    case ScheduledAction::Uninstall: return "uninstall";
    case ScheduledAction::Enable: return "enable";
    case ScheduledAction::Disable: return "disable";
    case ScheduledAction::None: break;
  }
  return "none";
}

const char* statusName(int status) {
  switch (static_cast<InstallStatus>(status)) {
    case InstallStatus::Installed: return "installed";
    case InstallStatus::Failed: return "refused";
    case InstallStatus::NotInstalled: return "bundle not installed";
    case InstallStatus::NoMember: return "bundle without members";
  }
  return "failed";
}

// Tells, as the run goes, what the installer decides and why.
class PlanObserver : public InstallObserver {
 public:
  explicit PlanObserver(std::ostream& out) : out_(out) {}

  void selected(const std::vector<const PackageFile*>& found,
                const std::vector<const PackageFile*>& kept) override {
    std::cout.flush();
    out_ << "package files: " << found.size() << " found\n";
    for (const PackageFile* file : found) out_ << "  " << shownPath(file->path) << ": " << fileText(*file) << '\n';
    for (const PackageFile* file : found) {
      if (std::find(kept.begin(), kept.end(), file) != kept.end()) continue;
      out_ << "  " << baseName(file->path) << " is left out: " << whyLeftOut(*file, found, kept) << '\n';
    }
    out_ << "install order:";
    if (kept.empty()) out_ << " nothing to install";
    for (const PackageFile* file : kept) out_ << ' ' << baseName(file->path);
    out_ << '\n';
  }

  void fileStarted(const PackageFile& file) override {
    std::cout.flush();
    out_ << baseName(file.path) << ": " << fileText(file) << '\n';
    // The signature policy as the installer applies it, which it never explains.
    std::ostringstream verdict;
    std::string error;
    struct stat st;
    bool secure = stat(layout::kSecureMarker, &st) == 0;
    if (verifyFile(file.path, builtinTrust(), builtinTrustPath(), secure, verdict, &error) ==
        VerifyResult::Unreadable)
      out_ << "  signature: " << error << '\n';
    std::istringstream lines(verdict.str());
    for (std::string line; std::getline(lines, line);) out_ << "  signature: " << line << '\n';
  }

  void checked(const PackageSet& set, const PackageInfo& candidate, const DependencyRecord* bundle,
               uint32_t findings, uint32_t refusing) override {
    std::cout.flush();
    std::string who = bundle != nullptr ? "member " + packageText(candidate)
                      : candidate.isBundle ? "bundle " + packageText(candidate)
                                           : packageText(candidate);
    const Package* installed = set.find(candidate.name);
    std::string verdict;
    if (refusing == 0) {
      verdict = "passes the checks";
      if (findings & InstallFlag::AllowUpgrade) verdict += ", upgrading " + packageText(*installed);
      if (findings & InstallFlag::AllowConflict) verdict += ", installed disabled (a conflict)";
    } else if (bundle != nullptr && installed != nullptr) {
      verdict = "not installed again: " + packageText(*installed) +
                " stays (a member the checks refuse is kept when it is installed)";
    } else if (refusing == InstallFlag::Reinstall && bundle == nullptr && !candidate.isBundle) {
      verdict = "already installed: nothing is unpacked";
    } else {
      verdict = "refused by the checks";
      if (bundle != nullptr) verdict += " (the installer does not say so)";
    }
    out_ << "  " << who << ": " << verdict << '\n';
    for (const std::string& message : checkMessages(set, candidate)) out_ << "    " << message << '\n';
  }

  void refused(const PackageInfo& candidate, const std::string& reason) override {
    std::cout.flush();
    out_ << "  " << (candidate.name.empty() ? std::string("package") : packageText(candidate))
         << ": " << reason << '\n';
  }

  void installed(const Package& record) override {
    std::cout.flush();
    out_ << "  " << (record.bundle.name.empty() ? "" : "member ") << packageText(record) << ": unpacked"
         << (record.disabled ? " (disabled)" : "") << '\n';
  }

  void clash(const std::string& path, const std::vector<std::string>& owners, bool kept) override {
    std::cout.flush();
    out_ << "  " << clashText(path, owners);
    if (kept) {
      std::vector<std::string> staying(owners.begin() + 1, owners.end());
      out_ << ": kept while " << namesText(staying) << (staying.size() == 1 ? " stays" : " stay");
    }
    out_ << '\n';
  }

  void fileFinished(const PackageFile& file, int status) override {
    std::cout.flush();
    if (status != static_cast<int>(InstallStatus::Installed) && failedFile.empty())
      failedFile = shownPath(file.path) + " (" + packageText(file) + ")";
    out_ << "  verdict: " << statusName(status);
    if (status != static_cast<int>(InstallStatus::Installed))
      out_ << "; the run stops here, nothing of it is kept and it exits 1";
    out_ << '\n';
    if (status == static_cast<int>(InstallStatus::Installed) && file.isBundle && !file.imageOnly)
      out_ << "  note: bundle " << file.name
           << " is not image-only: its file is not kept, so the next run uninstalls it with its "
              "members\n";
  }

 private:
  static std::string whyLeftOut(const PackageFile& file, const std::vector<const PackageFile*>& found,
                                const std::vector<const PackageFile*>& kept) {
    for (const PackageFile* other : found) {
      if (other == &file || !(isRelated(*other, file.name) || isRelated(file, other->name))) continue;
      int c = compareVersions(*other, file);
      bool otherKept = std::find(kept.begin(), kept.end(), other) != kept.end();
      if (c > 0)
        return "the newer " + packageText(*other) + " in " + baseName(other->path) + " supersedes it";
      if (c == 0)
        return "the same version is in " + baseName(other->path) +
               (otherKept ? ", which is kept" : ", left out too") + " (the installer does not say so)";
      if (c < 0 && otherKept)
        return "the older " + packageText(*other) + " in " + baseName(other->path) +
               " is preferred (a downgrade run)";
    }
    return "see the installer's message above";
  }

  std::ostream& out_;

 public:
  // The package file whose refusal fails the run, as the plan names it.
  std::string failedFile;
};

void listOperations(std::ostream& out, const Manifest& manifest, bool verbose) {
  size_t writes = 0, moves = 0, links = 0, removals = 0;
  for (const auto& [target, op] : manifest) {
    switch (op.kind) {
      case FileOpKind::MoveStaged: ++writes; break;
      case FileOpKind::Move: ++moves; break;
      case FileOpKind::Symlink: ++links; break;
      case FileOpKind::Remove: ++removals; break;
    }
  }
  out << "file operations: " << manifest.size() << " (" << writes << " files written, " << moves
      << " moved, " << links << " links, " << removals << " removals)\n";
  if (!verbose) return;
  for (const auto& [target, op] : manifest) {
    struct stat st;
    switch (op.kind) {
      case FileOpKind::MoveStaged:
        out << "  write  " << target << " ("
            << (stat(op.source.c_str(), &st) == 0 ? std::to_string(st.st_size) : std::string("?"))
            << " bytes)\n";
        break;
      case FileOpKind::Move:
        out << "  move   " << target << " from " << shownPath(op.source) << '\n';
        break;
      case FileOpKind::Symlink: out << "  link   " << target << " -> " << op.source << '\n'; break;
      case FileOpKind::Remove: out << "  remove " << target << '\n'; break;
    }
  }
}

// The run inside the root, with the scratch directory as working directory:
// the steps of the installer's upgrade run, up to where it would commit.
int planInRoot(const PlanRequest& request, std::ostream& out) {
  setDryRunDirectory(".");
  PlanObserver observer(out);
  setInstallObserver(&observer);
  InstallerLines lines(out, "  installer: ");
  std::streambuf* saved = std::cout.rdbuf(&lines);
  if (request.installFlags & InstallFlag::Reinstall) std::cout << "\nResuming upgrade...\n" << std::flush;

  const char* arch = std::getenv("arch");
  Console console;
  PackageSet set;
  loadRepository(console, set, arch != nullptr ? arch : "i386");
  std::cout.flush();
  out << "root: " << request.root << ", architecture " << set.architecture << ", "
      << set.packages.size() << " installed records\n";
  for (const std::string& line : installedClashes(set)) out << "  " << line << '\n';

  // The files named on the command line count as uploaded.
  std::string packageDirectory;
  if (!request.files.empty()) {
    packageDirectory = kFilesDirectory;
    struct stat st;
    std::string home = stat(layout::kUploadDirectory, &st) == 0 ? layout::kUploadDirectory : layout::kFlash;
    for (const std::string& file : request.files)
      (void)noteScratchFile(kFilesDirectory + baseName(file), home);
  }

  const auto atStart = recordStates(set);
  out << "scheduled actions:";
  bool any = false;
  for (const auto& record : set.packages)
    if (record->action != ScheduledAction::None) {
      out << (any ? ", " : " ") << actionName(record->action) << ' ' << packageText(*record);
      any = true;
    }
  out << (any ? "\n" : " none\n");

  RunOptions options;
  options.installFlags = request.installFlags | InstallFlag::AllowUpgrade;
  Manifest manifest;
  applyScheduledActions(console, set, manifest, 1);
  std::cout.flush();
  for (const std::string& line : stateChanges(atStart, recordStates(set))) out << "  " << line << '\n';

  // From here on the steps of the installer's upgrade run (runUpgrade), up
  // to where it commits or saves the operations.
  bool failed = false;
  std::vector<PackageInfo> installed =
      upgradeDriver(console, set, manifest, options.installFlags, &failed, packageDirectory,
                    request.downgradeMarker);
  int status = failed ? 1 : 0;
  int64_t bootRoom = 0;
  int64_t flashRoom = 0;
  bool room = checkFreeSpace(manifest, bootRoom, flashRoom);
  // With --reinstall the run does not look at the room left.
  const bool roomChecked = !(options.installFlags & InstallFlag::Reinstall);
  if (!room && roomChecked) {
    const char* format = "upgrade failed, free %" PRId64 " kB disk space for a %supgrade";
    if (bootRoom < 0) error(console, format, ((-bootRoom) >> 10) + 1, "kernel ");
    if (flashRoom < 0) error(console, format, ((-flashRoom) >> 10) + 1, "");
    discardManifest(manifest);
    installed.clear();
    status = kExitNoSpace;
  }
  for (const PackageInfo& record : installed) info(console, "installed %s", packageText(record).c_str());
  if (!manifest.empty()) stageEmptyFile(manifest, layout::kChangedMarker);
  std::cout.flush();
  // The commit checks the operations against the root before its journal:
  // a clash there fails the run with nothing changed.
  Clash clash;
  std::string clashLine;
  if (status == 0 && findClash(manifest, clash)) {
    const PackageOwners owners(set);
    clashLine = clashText(clash, &owners);
    out << "commit: " << clashLine << '\n';
    status = 1;
  }

  out << "packages after the run:";
  std::vector<std::string> changes = status == 0 ? stateChanges(atStart, recordStates(set))
                                                 : std::vector<std::string>{};
  out << (changes.empty() ? " no change\n" : "\n");
  for (const std::string& line : changes) out << "  " << line << '\n';
  listOperations(out, manifest, request.verbose);
  struct stat boot;
  out << "free space after the run: flash " << flashRoom / 1024 << " kB, boot partition "
      << (stat(layout::kBootMount, &boot) == 0 ? std::to_string(bootRoom / 1024) + " kB" : "none")
      << ": " << (room ? "enough" : "not enough") << (roomChecked ? "" : " (not checked with --reinstall)")
      << '\n';
  if (status == 0)
    out << "the run would succeed (exit 0)\n";
  else if (!clashLine.empty())
    out << "the run would fail at its commit and change nothing (exit 1): " << clashLine << '\n';
  else if (status == 1 && !observer.failedFile.empty())
    out << "the run would fail and change nothing (exit 1): " << observer.failedFile << " is refused\n";
  else
    out << "the run would fail and change nothing (exit " << status << ")\n";
  out.flush();

  discardManifest(manifest);
  std::cout.rdbuf(saved);
  setInstallObserver(nullptr);
  return status;
}

// The signals that end a plan (SIGCHLD too, to wait for the planning child)
// held back from where they are made until released: a plan that is told to
// stop first stops its child and removes its scratch directory, then ends by
// the same signal.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&held_);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&held_, number);
    sigprocmask(SIG_BLOCK, &held_, &before_);
  }
  ~StopSignals() { release(); }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Takes a stop signal that came, without waiting; the first one taken.
  int caught() {
    if (caught_ == 0) {
      sigset_t stops = held_;
      sigdelset(&stops, SIGCHLD);
      const struct timespec now = {0, 0};
      int number = sigtimedwait(&stops, nullptr, &now);
      if (number > 0) caught_ = number;
    }
    return caught_;
  }

  // Waits for the child to end; a stop signal meanwhile ends it first.
  // False when it could not be waited for.
  bool waitFor(pid_t child, int& how) {
    for (;;) {
      pid_t done = waitpid(child, &how, WNOHANG);
      if (done == child) return true;
      if (done < 0 && errno != EINTR) return false;
      int number = sigwaitinfo(&held_, nullptr);
      if (number > 0 && number != SIGCHLD && caught_ == 0) {
        caught_ = number;
        kill(child, SIGKILL);
      }
    }
  }

  // Ends the process by the stop signal taken, if any, as it would have
  // ended without being held.
  void endIfCaught() {
    if (caught() == 0) return;
    std::cout.flush();
    signal(caught_, SIG_DFL);
    raise(caught_);
    release();
  }

  // The signals as they were (in the child, or when done).
  void release() {
    if (released_) return;
    released_ = true;
    sigprocmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  sigset_t held_;
  sigset_t before_;
  int caught_ = 0;
  bool released_ = false;
};

// Copies a package file named on the command line into the scratch
// directory: only a regular file (a FIFO would block the copy), read once.
void copyPackageFile(const std::string& from, const std::string& to, StopSignals& signals,
                     std::string* error) {
  Fd in = openNamedFile(from);
  if (!in) {
    *error = "cannot read " + from + ": " +
             (errno == EINVAL ? std::string("it is not a regular file") : std::strerror(errno));
    return;
  }
  Fd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) {
    *error = "cannot copy " + from + ": " + std::strerror(errno);
    return;
  }
  std::vector<char> block(65536);
  while (!signals.caught()) {
    ssize_t got = read(in.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) *error = "cannot read " + from + ": " + std::strerror(errno);
      return;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out.get(), block.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        *error = "cannot copy " + from + ": " + std::strerror(put < 0 ? errno : ENOSPC);
        return;
      }
      done += put;
    }
  }
}

}  // namespace

int planUpgrade(const PlanRequest& request, std::string* error) {
  struct stat st;
  if (stat(request.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = request.root + " is not a directory";
    return kPlanRootUnusable;
  }
  const char* board = std::getenv("board");
  if (board != nullptr && std::strcmp(board, "qemu_p9") == 0) {
    std::cout << "board is qemu_p9: the installer does nothing\nthe run would succeed (exit 0)\n";
    return 0;
  }

  // Held from before the scratch directory is made until it is gone: a
  // signal that would end the plan ends it after that.
  StopSignals signals;
  const char* tmp = std::getenv("TMPDIR");
  std::string scratch = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vpk-plan.XXXXXX";
  if (mkdtemp(scratch.data()) == nullptr) {
    *error = "cannot make a scratch directory: " + std::string(std::strerror(errno));
    return kPlanRootUnusable;
  }
  std::error_code code;
  auto cleanUp = [&] {
    std::filesystem::remove_all(scratch, code);
    signals.endIfCaught();
  };
  if (!request.files.empty()) {
    std::filesystem::create_directory(scratch + "/" + kFilesDirectory, code);
    std::set<std::string> names;
    for (const std::string& file : request.files) {
      std::string name = baseName(file);
      if (!names.insert(name).second)
        *error = "two package files are named " + name;
      else
        copyPackageFile(file, scratch + "/" + kFilesDirectory + name, signals, error);
      if (!error->empty() || signals.caught()) {
        cleanUp();
        return kPlanRootUnusable;
      }
    }
  }

  // The root is entered from the scratch directory: a relative name would no
  // longer find it.
  std::string root = std::filesystem::absolute(request.root, code).string();
  std::cout.flush();
  pid_t child = fork();
  if (child == 0) {
    signals.release();
    if (chdir(scratch.c_str()) != 0 || chroot(root.c_str()) != 0) {
      std::fprintf(stderr, "vpk: cannot enter %s: %s (run as root, or through unshare -r)\n",
                   request.root.c_str(), std::strerror(errno));
      _exit(kPlanRootUnusable);
    }
    std::ostream out(std::cout.rdbuf());
    int status = planInRoot(request, out);
    std::cout.flush();
    _exit(status);
  }
  int status = kPlanRootUnusable;
  int how = 0;
  if (child < 0) {
    *error = "cannot fork: " + std::string(std::strerror(errno));
  } else if (signals.waitFor(child, how) && WIFEXITED(how)) {
    status = WEXITSTATUS(how);
  } else if (!signals.caught()) {
    *error = "the planning process did not finish";
  }
  cleanUp();
  return status;
}

}  // namespace vpk
