// The fixed paths of the system's storage: the package database and stored
// images on flash, the upload and download folders, the marker files other
// programs of the system read or leave, the boot image, the post-install log,
// the saved manifest and the staging places. Every fixed path is named here
// and nowhere else; callers ask for "the database directory of this package",
// never spell a path.
#pragma once

#include <string>
#include <string_view>

namespace layout {

// The three places the system keeps files in: flash (everything installed
// lives below it), the RAM disk and the read-write partition.
inline constexpr char kFlash[] = "/flash";
inline constexpr char kRam[] = "/ram";
inline constexpr char kReadWrite[] = "/rw";
inline constexpr char kFlashPrefix[] = "/flash/";
// The boot partition's mount point, counted apart in the free-space check.
inline constexpr char kBootMount[] = "/flash/boot";
// Files of a disabled package are unpacked below kDisabledRoot + name.
inline constexpr char kDisabledRoot[] = "/flash/x/";

// The package database: one directory per installed package.
inline constexpr char kDatabaseRoot[] = "/flash/var/pdb/";
// The second place stored images are read from: kImageDirectory + name.
inline constexpr char kImageDirectory[] = "/rw/pckg/.images/";
// The boot image; the boot-image package's stored image is a link to it.
inline constexpr char kBootImage[] = "/flash/bootimage";
// A package file that may be kept as a stored image (any file a stream
// install reads, an image-only file of the upgrade run) is copied while it is
// read into a staged file for this target, and restaged onto the package's
// image once that is known. In the installer's own staging folder, so that
// nothing is ever committed here but debris the next run may remove.
inline constexpr char kStreamImage[] = "/flash/.installer/staged/image";

// Schedule files left by other programs: kScheduleRoot + name + "/schedule".
inline constexpr char kScheduleRoot[] = "/ram/pdb/";

// Package files: downloaded, then the two upload folders.
inline constexpr char kDownloadDirectory[] = "/rw/pckg/.download/";
inline constexpr char kUploadDirectory[] = "/flash/rw/pckg/";
inline constexpr char kSecondUploadDirectory[] = "/flash/var/pckg/";

// The updater: its settings, the last repository index it accepted, kept
// with the validators of the answer it came in (for conditional requests),
// and the places a fetched index and new validators are written to first.
inline constexpr char kUpdaterConfig[] = "/flash/etc/updater.conf";
inline constexpr char kUpdaterDirectory[] = "/flash/var/updater/";
inline constexpr char kKeptIndex[] = "/flash/var/updater/INDEX";
inline constexpr char kKeptIndexValidators[] = "/flash/var/updater/INDEX.http";
inline constexpr char kFetchedIndex[] = "/flash/var/updater/INDEX.new";
inline constexpr char kFetchedIndexValidators[] = "/flash/var/updater/INDEX.http.new";

// Markers read by the installer.
inline constexpr char kDowngradeMarker[] = "/ram/DOWNGRADE";
inline constexpr char kIgnoreMarker[] = "/rw/pckg/.download/IGNORE";
inline constexpr char kSecureMarker[] = "/ram/SECURE";
// Markers left for the rest of the system.
inline constexpr char kChangedMarker[] = "/flash/PCKGS_CHANGED";
inline constexpr char kUpgradedMarker[] = "/flash/UPGRADED";
inline constexpr char kBrandingMarker[] = "/flash/BRANDING_INSTALLED";
inline constexpr char kConvertMarker[] = "/rw/CONVERT";

// The post-install log, kept across runs and restarts.
inline constexpr char kPostLog[] = "/flash/postlog";
// The file operations of a "--safe" run, applied by "--commit".
inline constexpr char kSavedManifest[] = "/ram/MANIFEST";

// The installer's own folder in each place (kInstallerFolder appended to the
// place's path). Nothing else writes there, so whatever it holds was made by
// the installer and may be removed by it.
inline constexpr char kInstallerFolder[] = "/.installer";
// Staged files wait in the staging folder of their target's place (the place
// path + kStagingFolder) when that has room, else in the staging folder of the
// RAM disk (of kFallbackStaging when there is no RAM disk).
inline constexpr char kStagingFolder[] = "/.installer/staged";
inline constexpr const char* kStaging = kRam;
inline constexpr char kFallbackStaging[] = "/tmp";
// The places that get a staging folder, the deepest mount first: a target
// belongs to the first of them its path lies in.
inline constexpr const char* kStagingPlaces[] = {kBootMount, kFlash, kReadWrite, kRam,
                                                 kFallbackStaging};

// The commit journal: the operations of a commit in progress, made durable
// before the first installed file changes and removed once all are applied.
// A run that finds it finishes the commit before it reads anything else.
inline constexpr char kJournal[] = "/flash/.installer/journal";
// Where the journal is written before it takes its name.
inline constexpr char kJournalDraft[] = "/flash/.installer/journal.new";
// The post-install log is written whole here, then renamed over kPostLog.
inline constexpr char kPostLogDraft[] = "/flash/.installer/staged/postlog";

// The installer's own folder of the two places a payload reaches: flash, and
// the boot partition mounted below it.
inline constexpr char kFlashInstallerFolder[] = "/flash/.installer/";
inline constexpr char kBootInstallerFolder[] = "/flash/boot/.installer/";

// What the installer and the updater keep of their own below flash, where a
// package's files land. No payload entry may lie in one of these: a journal
// or database entry of a package's making would be taken for the installer's
// own, an updater index for the one it accepted last. Each path holds itself
// and everything below it (a folder ends with "/"). Left out on purpose: the
// updater's settings (kUpdaterConfig, the operator's file, whose default a
// package may ship), the upload folders (input, read and checked like any
// package file) and kDisabledRoot (a package's files of its own). A disabled
// package's files land below kDisabledRoot + its name, which none of these
// lies in; its entry names are held to this list all the same, as the same
// file may be installed enabled.
struct StatePath {
  const char* path;
  const char* what;  // whose state, as a message names it
};
inline constexpr StatePath kStatePaths[] = {
    {kFlashInstallerFolder, "the installer's own folder"},
    {kBootInstallerFolder, "the installer's own folder on the boot partition"},
    {kDatabaseRoot, "the package database"},
    {kUpdaterDirectory, "the updater's own folder"},
    {kPostLog, "the post-install log"},
    {kChangedMarker, "a marker the installer leaves"},
    {kUpgradedMarker, "a marker the installer leaves"},
    {kBrandingMarker, "a marker the installer leaves"},
    {kBootImage, "the boot image"},
};
// The entry of kStatePaths that a payload entry name lies in once placed
// below flash, or nullptr. Empty and "." components are passed over, so that
// "bin/x", "/bin/x" and "./bin//x" are one path; "var/pdbx" lies in no
// "var/pdb". A ".." component matches nothing (such names are refused anyway).
const StatePath* statePathOf(std::string_view name);

// kDatabaseRoot + name + "/"
std::string databaseDirectory(const std::string& name);
// kScheduleRoot + the name with everything but ASCII letters, digits and "-"
// left out + "/schedule"
std::string schedulePath(const std::string& name);
// kDisabledRoot + name
std::string disabledRoot(const std::string& name);
// The place (one of kStagingPlaces) that path lies in; empty for none.
std::string placeOf(const std::string& path);
// place + kStagingFolder
std::string stagingFolder(const std::string& place);
// The name a file has in kDownloadDirectory while the updater downloads it:
// "." + its SHA-256 in hex + ".part" (the upgrade run passes dot names over).
std::string downloadPartName(const std::string& sha256Hex);

}  // namespace layout
