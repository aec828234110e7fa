#include "db/database.h"

#include "db/ownership.h"
#include "db/schedule.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "stage/removal.h"
#include "stage/staged_file.h"
#include "ui/console.h"

namespace {

// Size hints for the temporary files; they only steer where those are made.
constexpr uint32_t kVersionFileSize = 32;
constexpr uint32_t kListFileSize = 1024;
constexpr uint32_t kBundleFileSize = 16;
constexpr uint32_t kFilesFileSize = 4096;
constexpr uint32_t kStateFileSize = 8;

bool writeOptionalList(Console& console, const Package& package, Manifest& manifest, const std::string& path,
                       const std::vector<DependencyRecord>& list, bool withPriority,
                       const char* label) {
  if (list.empty()) {
    // A list left by an earlier version of the package must not be read back.
    stageRemoval(manifest, path);
    return true;
  }
  if (writeRecordList(manifest, path, list, withPriority)) return true;
  reportWriteFailure(console, package, label);
  return false;
}

bool writeMetadata(Console& console, const Package& package, Manifest& manifest,
                   const std::string& directory) {
  StagedFile out;
  createStagedFile(out, manifest, directory + "version", kVersionFileSize, 0);
  out << package.version << ' ' << package.buildTime << '\n' << std::flush;
  if (!out) {
    reportWriteFailure(console, package, "meta/version");
    return false;
  }
  out.close();

  if (!writeRecordList(manifest, directory + "deps", package.depends, false)) {
    reportWriteFailure(console, package, "meta/deps");
    return false;
  }
  if (!writeOptionalList(console, package, manifest, directory + "provides", package.provides, true,
                         "meta/provides") ||
      !writeOptionalList(console, package, manifest, directory + "conflicts", package.conflicts, false,
                         "meta/conflicts"))
    return false;

  if (!package.bundle.name.empty()) {
    createStagedFile(out, manifest, directory + "bundle", kBundleFileSize, 0);
    out << package.bundle.name << '\n' << std::flush;
    if (!out) {
      reportWriteFailure(console, package, "meta/bundle");
      return false;
    }
    out.close();
  } else {
    stageRemoval(manifest, directory + "bundle");
  }

  if (!package.isBundle) {
    createStagedFile(out, manifest, directory + "files", kFilesFileSize, 0);
    for (const std::string& path : package.files) {
      if (path.empty()) continue;
      out << (path[0] == '/' ? path.substr(1) : path) << '\n';
    }
    out << std::flush;
    if (!out) {
      reportWriteFailure(console, package, "meta/files");
      return false;
    }
    out.close();
  }
  return true;
}

// Stages a one-word state file, unchecked: a lost state file only loses the
// user's choice, never the package.
void stageStateFile(Manifest& manifest, const std::string& path, const char* word) {
  StagedFile out;
  createStagedFile(out, manifest, path, kStateFileSize, 0);
  out << word << '\n' << std::flush;
}

bool openDatabaseFile(FileReader& in, const std::string& path) {
  return in.open(path, FileAccept::RegularOrDirectory);
}

void readOwnedFiles(Package& package, const std::string& directory) {
  FileReader in;
  if (!openDatabaseFile(in, directory + "files")) return;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    package.files.insert(line[0] == '/' ? line : "/" + line);
  }
}

void readMetadata(Package& package, const std::string& directory) {
  FileReader in;
  if (!openDatabaseFile(in, directory + "version") || !(in >> package.version >> package.buildTime))
    package.action = ScheduledAction::Uninstall;
  in.close();

  // Each list is read whole even when an earlier one was malformed.
  bool good = readRecordList(directory + "deps", package.depends, false);
  good &= readRecordList(directory + "provides", package.provides, true);
  good &= readRecordList(directory + "conflicts", package.conflicts, false);
  if (!good) package.action = ScheduledAction::Uninstall;

  std::string word;
  if (openDatabaseFile(in, directory + "bundle") && in >> word) {
    // A member known only from the database, without its bundle's image.
    package.bundle = {word, 0, 0, 0};
    package.action = ScheduledAction::Uninstall;
  }
  in.close();

  package.isBundle = !fileExists(directory + "files");
  if (!package.isBundle) readOwnedFiles(package, directory);
}

void readState(Package& package, const std::string& directory) {
  package.userSet = false;
  FileReader in;
  package.disabled = openDatabaseFile(in, directory + "disabled");
  if (package.disabled) {
    std::string line;
    std::getline(in, line);
    package.userSet = line != "auto";
  } else if (openDatabaseFile(in, directory + "enabled")) {
    package.userSet = true;
  }
}

}  // namespace

bool writeRecordList(Manifest& manifest, const std::string& path,
                     const std::vector<DependencyRecord>& list, bool withPriority) {
  StagedFile out;
  createStagedFile(out, manifest, path, kListFileSize, 0);
  for (const DependencyRecord& entry : list) {
    out << entry.name << ' ' << entry.minVersion << ' ' << entry.maxVersion;
    if (withPriority) out << ' ' << entry.priority;
    out << '\n';
  }
  out << std::flush;
  return static_cast<bool>(out);
}

void stageStateMarkers(Manifest& manifest, const Package& package) {
  std::string directory = databaseDirectory(package);
  if (package.disabled)
    stageStateFile(manifest, directory + "disabled", package.userSet ? "user" : "auto");
  else
    stageRemoval(manifest, directory + "disabled");

  if (!package.disabled && package.userSet)
    stageStateFile(manifest, directory + "enabled", "user");
  else
    stageRemoval(manifest, directory + "enabled");
}

bool writeDatabaseEntry(Console& console, const Package& package, Manifest& manifest) {
  std::string directory = databaseDirectory(package);
  if (!package.imageOnly && !(package.flags & PackageInfo::kNoMetadataFlag) &&
      !writeMetadata(console, package, manifest, directory))
    return false;
  stageStateMarkers(manifest, package);
  return true;
}

bool readRecordList(const std::string& path, std::vector<DependencyRecord>& list,
                    bool withPriority) {
  FileReader in;
  if (!openDatabaseFile(in, path)) return true;
  for (;;) {
    DependencyRecord entry;
    if (!(in >> entry.name)) return true;  // the end, or nothing readable at all
    if (!(in >> entry.minVersion >> entry.maxVersion)) return false;
    if (withPriority && !(in >> entry.priority)) return false;
    // A name with a control byte cannot have been written by the installer.
    if (!validRecordName(entry.name)) return false;
    list.push_back(std::move(entry));
  }
}

void readDatabaseEntry(Package& package) {
  // Only a name that is one plain path component may build a path; records
  // with any other name are left as they are (the loader drops them).
  const std::string& name = package.name;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;

  std::string directory = databaseDirectory(package);
  if (package.version == 0) {
    readMetadata(package, directory);
  } else if (!package.isBundle) {
    // A record filled from a stored image (a member of a stored bundle) owns
    // the files its entry lists all the same: without them, uninstalling or
    // replacing it would leave those files on flash for good.
    readOwnedFiles(package, directory);
  }
  readState(package, directory);
  if (!isPlaceholder(package)) readSchedule(package);
  // A directory named with a blank or control byte was not made by the
  // installer: no package can carry that name.
  if (!validPackageName(name)) package.action = ScheduledAction::Uninstall;
}
