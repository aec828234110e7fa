#include "vpk/plan.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <unordered_set>

#include "cli/install_modes.h"
#include "cli/upgrade.h"
#include "db/ownership.h"
#include "db/path_owners.h"
#include "db/repository.h"
#include "install/scheduled.h"
#include "model/finding.h"
#include "model/layout.h"
#include "model/version.h"
#include "package/trust.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "resolve/install_flags.h"
#include "resolve/ordering.h"
#include "resolve/run_decision.h"
#include "stage/clash.h"
#include "stage/dry_run.h"
#include "stage/manifest.h"
#include "stage/staged_file.h"
#include "ui/console.h"
#include "ui/findings.h"
#include "vpk/inspect.h"
#include "vpk/json_writer.h"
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

// The JSON plan's words: a record by name and version, a finding by the
// name of its kind, its level and its text, with the names it is about and
// whether the installer says it.
Json recordJson(const PackageInfo& record) {
  return {{"name", record.name}, {"version", versionText(record.version)}};
}

const char* levelName(FindingLevel level) {
  switch (level) {
    case FindingLevel::Info: return "info";
    case FindingLevel::Warning: return "warning";
    case FindingLevel::Error: return "error";
  }
  return "info";
}

Json findingJson(const Finding& finding, bool said) {
  Json json = {{"kind", findingKindName(finding.kind)},
               {"level", levelName(findingLevel(finding))},
               {"text", findingText(finding)}};
  if (!finding.subject.empty()) json["subject"] = finding.subject;
  if (!finding.other.empty()) json["other"] = finding.other;
  if (!finding.third.empty()) json["third"] = finding.third;
  json["said"] = said;
  return json;
}

Json fileJson(const PackageFile& file) {
  Json members = Json::array();
  for (const auto& member : file.members)
    if (member) members.push_back(recordJson(*member));
  return {{"path", shownPath(file.path)}, {"name", file.name},     {"version", versionText(file.version)},
          {"bundle", file.isBundle},      {"members", members}, {"image_only", file.imageOnly}};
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

Json statesJson(const std::map<std::string, RecordState>& states) {
  Json list = Json::array();
  for (const auto& [name, state] : states)
    list.push_back({{"name", name}, {"version", versionText(state.version)}, {"disabled", state.disabled}});
  return list;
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

// Who owns which file as the run goes, told from the records: a file that a
// package leaving leaves in place because a package staying owns it too, or
// one that a package coming writes that another package owns too, is a
// clash. The installed records are copies made before the run (it empties
// the file lists of those it removes); those it installs are its own.
class FileOwners {
 public:
  explicit FileOwners(const PackageSet& set) {
    for (const auto& record : set.packages) {
      copies_.push_back(std::make_unique<Package>(*record));
      owners_.push_back({copies_.back().get(), identity(record.get())});
    }
  }

  // Those no longer in set (the scheduled actions uninstalled them) leave.
  std::vector<std::string> leaveAllBut(const PackageSet& set) {
    std::unordered_set<std::uintptr_t> there;
    for (const auto& record : set.packages) there.insert(identity(record.get()));
    std::vector<size_t> going;
    for (size_t i = 0; i < owners_.size(); ++i)
      if (there.count(owners_[i].origin) == 0) going.push_back(i);
    return leave(going);
  }

  // The record of name that a new one replaces leaves.
  std::vector<std::string> replace(const std::string& name) {
    for (size_t i = 0; i < owners_.size(); ++i)
      if (owners_[i].record->name == name) return leave({i});
    return {};
  }

  // The records uninstalled (named as packageText names them) leave together.
  std::vector<std::string> uninstall(const std::vector<std::string>& texts) {
    std::vector<size_t> going;
    for (const std::string& text : texts)
      for (size_t i = 0; i < owners_.size(); ++i)
        if (packageText(*owners_[i].record) == text && std::find(going.begin(), going.end(), i) == going.end()) {
          going.push_back(i);
          break;
        }
    std::sort(going.begin(), going.end());
    return leave(going);
  }

  // A record the run installs comes, with the files it shares.
  std::vector<std::string> enter(const Package& record) {
    const std::vector<const Package*> staying = current({});
    std::vector<std::string> lines;
    for (const std::string& path : record.files) {
      std::vector<std::string> owners = otherOwners(staying, record, path);
      if (owners.empty()) continue;
      owners.push_back(record.name);
      lines.push_back(clashText(path, owners));
    }
    owners_.push_back({&record, identity(&record)});
    return lines;
  }

 private:
  struct Owner {
    const Package* record;
    std::uintptr_t origin;  // the installed record it stands for
  };

  static std::uintptr_t identity(const Package* record) { return reinterpret_cast<std::uintptr_t>(record); }

  std::vector<const Package*> current(const std::vector<size_t>& going) const {
    std::vector<const Package*> list;
    for (size_t i = 0; i < owners_.size(); ++i)
      if (std::find(going.begin(), going.end(), i) == going.end()) list.push_back(owners_[i].record);
    return list;
  }

  // going (ascending positions) leave; a file that a package staying owns
  // too is kept, as removePackageFiles keeps it.
  std::vector<std::string> leave(const std::vector<size_t>& going) {
    if (going.empty()) return {};
    const std::vector<const Package*> staying = current(going);
    std::vector<std::string> lines;
    for (size_t i : going) {
      const Package& record = *owners_[i].record;
      for (const std::string& recorded : record.files) {
        const std::string path = ownedFilePath(recorded);
        if (path.empty()) continue;
        std::vector<std::string> others = otherOwners(staying, record, recorded);
        if (path != recorded && others.empty()) others = otherOwners(staying, record, path);
        if (others.empty()) continue;
        std::vector<std::string> owners = {record.name};
        owners.insert(owners.end(), others.begin(), others.end());
        lines.push_back(clashText(path, owners) + ": kept while " + namesText(others) +
                        (others.size() == 1 ? " stays" : " stay"));
      }
    }
    for (auto i = going.rbegin(); i != going.rend(); ++i)
      owners_.erase(owners_.begin() + static_cast<std::ptrdiff_t>(*i));
    return lines;
  }

  std::vector<std::unique_ptr<Package>> copies_;
  std::vector<Owner> owners_;
};

const char* actionName(ScheduledAction action) {
  switch (action) {
    case ScheduledAction::Uninstall: return "uninstall";
    case ScheduledAction::Enable: return "enable";
    case ScheduledAction::Disable: return "disable";
    case ScheduledAction::None: break;
  }
  return "none";
}

// Why selection leaves a package file out, in the plan's words, naming the
// file that supersedes it.
std::string leftOutReason(const LeftOut& left, const UpgradeChoice& choice) {
  const auto& files = choice.files;
  const PackageFile* by = left.by < files.size() ? files[left.by].get() : nullptr;
  const std::string other = by == nullptr ? std::string() : packageText(*by) + " in " + baseName(by->path);
  std::string reason;
  switch (left.finding.kind) {
    case FindingKind::NotAllowed:
      reason = std::string("it is older than ") + versionText(choice.rules.minimum) +
               ", the oldest version the downgrade marker allows";
      break;
    case FindingKind::NewerFound:
      if (by != nullptr) reason = "the newer " + other + " supersedes it";
      break;
    case FindingKind::OlderFound:
      if (by != nullptr) reason = "the older " + other + " is preferred (a downgrade run)";
      break;
    case FindingKind::FlaggedOlderFile:
      if (by != nullptr) reason = "the later build " + other + " supersedes it (the router is in flagged state)";
      break;
    case FindingKind::SameVersionFound:
      if (by != nullptr) {
        const auto& order = choice.decision.order;
        const bool kept = std::find(order.begin(), order.end(), left.by) != order.end();
        reason = "the same version is in " + baseName(by->path) + (kept ? ", which is kept" : ", left out too");
      }
      break;
    default: break;
  }
  if (reason.empty()) reason = findingText(left.finding);
  if (!leftOutSaid(left.finding.kind, true)) reason += " (the installer does not say so)";
  return reason;
}

// The package files found, those left out and why, and the install order,
// told to out and set in document.
void tellSelection(std::ostream& out, Json& document, const UpgradeChoice& choice) {
  const auto& files = choice.files;
  out << "package files: " << files.size() << " found\n";
  Json found = Json::array();
  for (const auto& file : files) {
    out << "  " << shownPath(file->path) << ": " << fileText(*file) << '\n';
    found.push_back(fileJson(*file));
  }
  Json leftOut = Json::array();
  for (const LeftOut& left : choice.decision.leftOut) {
    const std::string reason = leftOutReason(left, choice);
    out << "  " << baseName(files[left.position]->path) << " is left out: " << reason << '\n';
    leftOut.push_back({{"file", shownPath(files[left.position]->path)},
                       {"by", left.by < files.size() ? Json(shownPath(files[left.by]->path)) : Json()},
                       {"reason", reason},
                       {"finding", findingJson(left.finding, leftOutSaid(left.finding.kind, true))}});
  }
  out << "install order:";
  if (choice.decision.order.empty()) out << " nothing to install";
  Json order = Json::array();
  for (size_t position : choice.decision.order) {
    out << ' ' << baseName(files[position]->path);
    order.push_back(shownPath(files[position]->path));
  }
  out << '\n';
  document["files"] = std::move(found);
  document["left_out"] = std::move(leftOut);
  document["order"] = std::move(order);
}

// What the checks found, each as the console shows it, with its level's
// prefix. The installer names only the first dependency that is missing,
// so the others are told in the plan's own words; a downgrade skipped
// refuses nothing and is not told.
std::vector<std::string> checkMessages(const std::vector<Finding>& found) {
  std::vector<std::string> lines;
  bool dependencyTold = false;
  for (const Finding& finding : found) {
    if (finding.kind == FindingKind::SkippedDowngrade) continue;
    if (finding.kind == FindingKind::MissingDependency) {
      if (dependencyTold) {
        lines.push_back("needs " + escapeControls(finding.other) + ", which no enabled installed package provides");
        continue;
      }
      dependencyTold = true;
    }
    const FindingLevel level = findingLevel(finding);
    const char* prefix = level == FindingLevel::Error     ? "ERROR: "
                         : level == FindingLevel::Warning ? "WARNING: "
                                                          : "";
    lines.push_back(prefix + escapeControls(findingText(finding)));
  }
  return lines;
}

// The verdict of the checks on a package, a bundle or a bundle member.
std::string checkedLine(const RecordDecision& decision, bool member) {
  const PackageInfo& record = *decision.record;
  const std::string who = member ? "member " + packageText(record)
                          : record.isBundle ? "bundle " + packageText(record)
                                            : packageText(record);
  std::string verdict;
  switch (decision.verdict) {
    case Verdict::Install:
      verdict = "passes the checks";
      if ((decision.findings & InstallFlag::AllowUpgrade) && !decision.replaces.empty())
        verdict += ", upgrading " + decision.replaces;
      if (std::any_of(decision.found.begin(), decision.found.end(),
                      [](const Finding& f) { return f.kind == FindingKind::Conflict; }))
        verdict += ", installed disabled (a conflict)";
      break;
    case Verdict::AlreadyThere:
      verdict = member ? "not installed again: " + decision.replaces +
                             " stays (a member the checks refuse is kept when it is installed)"
                       : "already installed: nothing is unpacked";
      break;
    case Verdict::Refused:
      verdict = member ? "refused by the checks (the installer does not say so)" : "refused by the checks";
      break;
  }
  return "  " + who + ": " + verdict;
}

std::string refusalLine(const Finding& finding) { return "  " + finding.subject + ": " + findingText(finding); }

const char* verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Install: return "install";
    case Verdict::AlreadyThere: return "already_there";
    case Verdict::Refused: return "refused";
  }
  return "refused";
}

// The decision on a package, a bundle header or a member: every finding of
// the checks, the one the installer says marked, then why it is refused
// where no check says it.
Json decisionJson(const RecordDecision& decision) {
  Json findings = Json::array();
  bool saidFound = false;
  for (const Finding& finding : decision.found) {
    const Finding* said = decision.said ? &*decision.said : nullptr;
    const bool says = !saidFound && said != nullptr && finding.kind == said->kind &&
                      finding.subject == said->subject && finding.other == said->other &&
                      finding.third == said->third;
    saidFound = saidFound || says;
    findings.push_back(findingJson(finding, says));
  }
  if (decision.why) findings.push_back(findingJson(*decision.why, false));
  Json json = recordJson(*decision.record);
  json["verdict"] = verdictName(decision.verdict);
  json["disabled"] = decision.disabled;
  json["replaces"] =
      decision.verdict == Verdict::Install && !decision.replaces.empty() ? Json(decision.replaces) : Json();
  json["findings"] = std::move(findings);
  return json;
}

// The record the run left in set for one it decided to install; null when
// it did not get that far.
const Package* installedRecord(const PackageSet& set, const PackageInfo& record) {
  const Package* found = set.find(record.name);
  return found != nullptr && found->version == record.version && found->buildTime == record.buildTime ? found
                                                                                                       : nullptr;
}

// The signature verdict of every package in the file, as the installer's
// policy has it (the installer never explains it); true when all hold.
bool tellSignatures(std::ostream& out, const std::string& path) {
  std::ostringstream verdict;
  std::string error;
  struct stat st;
  const bool secure = stat(layout::kSecureMarker, &st) == 0;
  const VerifyResult result = verifyFile(path, builtinTrust(), builtinTrustPath(), secure, verdict, &error);
  if (result == VerifyResult::Unreadable) out << "  signature: " << error << '\n';
  std::istringstream lines(verdict.str());
  for (std::string line; std::getline(lines, line);) out << "  signature: " << line << '\n';
  return result == VerifyResult::Accepted;
}

const char kStops[] = "; the run stops here, nothing of it is kept and it exits 1";

// How a package file's step ends: in the plan's words, and as the JSON plan
// names it.
struct StepEnd {
  const char* text;
  const char* name;
};
constexpr StepEnd kInstalled{"installed", "installed"};
constexpr StepEnd kRefused{"refused", "refused"};
constexpr StepEnd kBundleRefused{"bundle not installed", "bundle_not_installed"};
constexpr StepEnd kNoMembers{"bundle without members", "bundle_without_members"};
constexpr StepEnd kSignatureRefused{"refused: a signature is not accepted", "signature_refused"};
constexpr StepEnd kUnpackingRefused{"refused while it is unpacked (see the installer's lines)",
                                    "refused_unpacking"};

// Tells each package file the run takes, as decided, up to where the run
// stops: the checks of each package, bundle and member with their findings,
// why one is refused, what is unpacked, the clashes, what the scheduled
// actions then settle, and a verdict; each step is added to steps too. set
// is the installed set as the run left it, failed whether it failed.
// Returns the package file whose refusal fails the run ("PATH (NAME-VERSION)"),
// or nothing.
std::string tellFiles(std::ostream& out, Json& steps, const UpgradeChoice& choice, const PackageSet& set,
                      bool failed, FileOwners& owners) {
  for (const FileDecision& step : choice.decision.files) {
    const PackageFile& file = *choice.files[step.file];
    out << baseName(file.path) << ": " << fileText(file) << '\n';
    const bool signatures = tellSignatures(out, file.path);
    bool cutShort = false;  // a record decided on that the run did not install

    auto tell = [&](const RecordDecision& decision, bool member) {
      if (decision.why && decision.why->kind != FindingKind::MemberRefused) {
        out << refusalLine(*decision.why) << '\n';  // refused before the checks
        return;
      }
      out << checkedLine(decision, member) << '\n';
      for (const std::string& line : checkMessages(decision.found)) out << "    " << line << '\n';
      if (decision.why) out << refusalLine(*decision.why) << '\n';
      if (decision.verdict != Verdict::Install) return;
      const PackageInfo& record = *decision.record;
      const Package* done = installedRecord(set, record);
      if (failed && done == nullptr) {
        cutShort = true;
        return;
      }
      // A bundle's header replaces the old one; a package of an unrecorded
      // file leaves the installed one of its name in place.
      const bool header = file.isBundle && !member;
      if (header || !file.unrecorded)
        for (const std::string& line : owners.replace(record.name)) out << "  " << line << '\n';
      if (!header)
        out << "  " << (member ? "member " : "") << packageText(record) << ": unpacked"
            << (decision.disabled ? " (disabled)" : "") << '\n';
      if (done != nullptr)
        for (const std::string& line : owners.enter(*done)) out << "  " << line << '\n';
    };
    tell(step.head, false);
    for (const RecordDecision& member : step.members) tell(member, true);
    if (step.failure) out << refusalLine(*step.failure) << '\n';

    auto addStep = [&](const StepEnd& end, const std::vector<std::string>& settled) {
      Json members = Json::array();
      for (const RecordDecision& member : step.members) members.push_back(decisionJson(member));
      Json json = {{"file", shownPath(file.path)},
                   {"verdict", end.name},
                   {"head", decisionJson(step.head)},
                   {"members", std::move(members)}};
      json["failure"] = step.failure ? findingJson(*step.failure, false) : Json();
      json["settled"] = settled;
      steps.push_back(std::move(json));
    };

    // Where the run stops: a refusal decided on the records, or one that
    // only reading the file tells (the run failed short of it).
    const StepEnd* refusal = nullptr;
    if (!step.installed)
      refusal = !file.isBundle || step.head.why ? &kRefused : &kBundleRefused;
    else if (file.isBundle && step.members.empty())
      refusal = &kNoMembers;
    else if (failed && !signatures)
      refusal = &kSignatureRefused;
    else if (failed && cutShort)
      refusal = &kUnpackingRefused;
    if (refusal != nullptr) {
      out << "  verdict: " << refusal->text << kStops << '\n';
      addStep(*refusal, {});
      return shownPath(file.path) + " (" + packageText(file) + ")";
    }
    std::vector<std::string> uninstalled;
    for (const std::string& line : step.settled)
      if (line.rfind("uninstalled ", 0) == 0) uninstalled.push_back(line.substr(sizeof "uninstalled " - 1));
    for (const std::string& line : owners.uninstall(uninstalled)) out << "  " << line << '\n';
    for (const std::string& line : step.settled) out << "  " << line << '\n';
    out << "  verdict: " << kInstalled.text << '\n';
    addStep(kInstalled, step.settled);
    if (file.isBundle && !file.imageOnly)
      out << "  note: bundle " << file.name
          << " is not image-only: its file is not kept, so the next run uninstalls it with its "
             "members\n";
  }
  return {};
}

// Why the run fails after its files, in the plan's words.
std::string endingText(const Finding& ending) {
  if (ending.kind == FindingKind::MissingName)
    return "no enabled package would serve " + escapeControls(ending.subject) + " any longer";
  if (ending.kind == FindingKind::NothingInstalled) return "no package would be left installed";
  return findingText(ending);
}

// The file operations, counted (and with verbose, each one), told to out and
// set in operations.
void listOperations(std::ostream& out, Json& operations, const Manifest& manifest, bool verbose) {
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
  operations = {{"count", manifest.size()}, {"written", writes}, {"moved", moves}, {"links", links},
                {"removals", removals}};
  if (!verbose) return;
  Json list = Json::array();
  for (const auto& [target, op] : manifest) {
    struct stat st;
    switch (op.kind) {
      case FileOpKind::MoveStaged: {
        const bool sized = stat(op.source.c_str(), &st) == 0;
        out << "  write  " << target << " (" << (sized ? std::to_string(st.st_size) : std::string("?"))
            << " bytes)\n";
        list.push_back({{"op", "write"}, {"path", target}, {"bytes", sized ? Json(st.st_size) : Json()}});
        break;
      }
      case FileOpKind::Move:
        out << "  move   " << target << " from " << shownPath(op.source) << '\n';
        list.push_back({{"op", "move"}, {"path", target}, {"from", shownPath(op.source)}});
        break;
      case FileOpKind::Symlink:
        out << "  link   " << target << " -> " << op.source << '\n';
        list.push_back({{"op", "link"}, {"path", target}, {"to", op.source}});
        break;
      case FileOpKind::Remove:
        out << "  remove " << target << '\n';
        list.push_back({{"op", "remove"}, {"path", target}});
        break;
    }
  }
  operations["list"] = std::move(list);
}


// The run inside the root, with the scratch directory as working directory:
// the steps of the installer's upgrade run, up to where it would commit. The
// plan tells the run's decisions, made as the run makes them; the run itself
// is carried out dry for what only unpacking tells: the installer's lines,
// the file operations, the room they take and the commit's clashes. The
// plan is told as text to shown, or as one JSON document, made alongside the
// text, with the text dropped.
int planInRoot(const PlanRequest& request, std::ostream& shown) {
  setDryRunDirectory(".");
  const bool json = request.format == Format::Json;
  std::ostream dropped(nullptr);
  std::ostream& out = json ? dropped : shown;
  Json document = {{"root", request.root}};
  // The installer's own lines, gathered as it says them and passed on after
  // the plan's lines of the same step; in the document, all in one list.
  std::ostringstream heard;
  InstallerLines lines(heard, json ? "" : "  installer: ");
  std::ostream installer(&lines);
  std::vector<std::string> installerLines;
  auto passOn = [&] {
    installer.flush();
    if (json) {
      std::istringstream said(heard.str());
      for (std::string line; std::getline(said, line);) installerLines.push_back(line);
    } else {
      out << heard.str();
    }
    heard.str("");
    out.flush();
  };
  Console console;
  console.out = &installer;
  if (request.installFlags & InstallFlag::Reinstall) installer << "\nResuming upgrade...\n" << std::flush;

  const char* arch = std::getenv("arch");
  PackageSet set;
  loadRepository(console, set, arch != nullptr ? arch : "i386");
  passOn();
  out << "root: " << request.root << ", architecture " << set.architecture << ", "
      << set.packages.size() << " installed records\n";
  document["architecture"] = set.architecture;
  Json installedRecords = Json::array();
  for (const auto& record : set.packages) {
    if (record->name.empty()) continue;
    Json entry = recordJson(*record);
    entry["disabled"] = record->disabled;
    entry["action"] = record->action == ScheduledAction::None ? Json() : Json(actionName(record->action));
    installedRecords.push_back(std::move(entry));
  }
  document["installed"] = std::move(installedRecords);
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
  FileOwners owners(set);
  applyScheduledActions(console, set, manifest, 1);
  passOn();
  for (const std::string& line : owners.leaveAllBut(set)) out << "  " << line << '\n';
  const std::vector<std::string> scheduled = stateChanges(atStart, recordStates(set));
  for (const std::string& line : scheduled) out << "  " << line << '\n';
  document["scheduled"] = scheduled;

  // From here on the steps of the installer's upgrade run (runUpgrade), up
  // to where it commits or saves the operations. Its decisions first, asked
  // as it asks them: it asks again over the same set and files.
  Console unheard;
  unheard.quiet = true;
  const UpgradeChoice choice =
      decideUpgrade(unheard, set, options.installFlags, packageDirectory, request.downgradeMarker);
  tellSelection(out, document, choice);
  out.flush();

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

  Json steps = Json::array();
  const std::string failedFile = tellFiles(out, steps, choice, set, failed, owners);
  document["steps"] = std::move(steps);
  passOn();  // what the installer says during the run, as one block
  // The commit checks the operations against the root before its journal:
  // a clash there fails the run with nothing changed.
  Clash clash;
  std::string clashLine;
  if (status == 0 && findClash(manifest, clash)) {
    const PackageOwners pathOwners(set);
    clashLine = clashText(clash, &pathOwners);
    out << "commit: " << clashLine << '\n';
    status = 1;
  }

  out << "packages after the run:";
  const auto atEnd =
      status == 0 ? recordStates(choice.decision.after ? *choice.decision.after : set) : atStart;
  const std::vector<std::string> changes = stateChanges(atStart, atEnd);
  out << (changes.empty() ? " no change\n" : "\n");
  for (const std::string& line : changes) out << "  " << line << '\n';
  document["changes"] = changes;
  document["after"] = statesJson(atEnd);
  Json operations;
  listOperations(out, operations, manifest, request.verbose);
  document["file_operations"] = std::move(operations);
  struct stat boot;
  const bool bootPartition = stat(layout::kBootMount, &boot) == 0;
  out << "free space after the run: flash " << flashRoom / 1024 << " kB, boot partition "
      << (bootPartition ? std::to_string(bootRoom / 1024) + " kB" : "none")
      << ": " << (room ? "enough" : "not enough") << (roomChecked ? "" : " (not checked with --reinstall)")
      << '\n';
  document["free_space"] = {{"flash_kb", flashRoom / 1024},
                            {"boot_kb", bootPartition ? Json(bootRoom / 1024) : Json()},
                            {"enough", room},
                            {"checked", roomChecked}};
  if (status == 0)
    out << "the run would succeed (exit 0)\n";
  else if (!clashLine.empty())
    out << "the run would fail at its commit and change nothing (exit 1): " << clashLine << '\n';
  else if (status == 1 && !failedFile.empty())
    out << "the run would fail and change nothing (exit 1): " << failedFile << " is refused\n";
  else if (status == 1 && choice.decision.ending)
    out << "the run would fail and change nothing (exit 1): " << endingText(*choice.decision.ending) << '\n';
  else
    out << "the run would fail and change nothing (exit " << status << ")\n";
  out.flush();
  document["commit_clash"] = clashLine.empty() ? Json() : Json(clashLine);
  document["refused_file"] = failedFile.empty() ? Json() : document["steps"].back()["file"];
  document["ending"] = choice.decision.ending ? findingJson(*choice.decision.ending, true) : Json();
  document["installer"] = installerLines;
  document["status"] = status;
  document["would_succeed"] = status == 0;
  if (json) {
    JsonWriter writer(shown);
    writer.value(document);
    shown << '\n';
    shown.flush();
  }

  discardManifest(manifest);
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
    if (request.format == Format::Json) {
      JsonWriter writer(std::cout);
      writer.value({{"root", request.root}, {"board", board}, {"status", 0}, {"would_succeed", true}});
      std::cout << '\n';
    } else {
      std::cout << "board is qemu_p9: the installer does nothing\nthe run would succeed (exit 0)\n";
    }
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
    int status = planInRoot(request, std::cout);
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
