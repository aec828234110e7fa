#include "install/install_package.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "cli/console.h"
#include "cli/options.h"
#include "db/database.h"
#include "install/ownership.h"
#include "install/staged_file.h"
#include "package/format.h"
#include "package/header.h"
#include "package/payload.h"
#include "package/reader.h"
#include "package/signature.h"
#include "resolve/actions.h"
#include "resolve/plan.h"
#include "ui/version.h"

namespace {

constexpr uint32_t kBulkStep = 4096;

bool bootImageWanted() { return std::getenv("bootimage") != nullptr; }

bool isUnrecorded(const PackageReader& reader) { return reader.magic() == kUnrecordedMagic; }

void touchDirect(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
}

// A package refused as already installed is still only trusted as far as its
// signature: the caller keeps the file as that package's stored image or boot
// image. Reads on (nothing is unpacked) and checks it.
bool signatureHolds(Package& package, PackageReader& reader) {
  while (reader.currentType() == part::BulkData || reader.currentType() == part::Payload)
    reader.next();
  return reader.currentType() == part::Signature && verifyPackageSignature(package, reader);
}

// After the signature of a plain package only an architecture part and an
// empty depends part may follow.
bool onlyTrailerLeft(PackageReader& reader) {
  if (reader.currentType() == part::Architecture) reader.next();
  if (reader.currentType() == part::Depends) {
    if (reader.remaining() != 0) return false;
    reader.next();
  }
  return reader.currentType() == -1;
}

}  // namespace

Package* installPackage(PackageSet& set, Manifest& manifest, PackageReader& reader, uint32_t flags,
                        const UserStates& userStates, const DependencyRecord* bundle,
                        std::string* imageDirectory, bool* bootImage) {
  auto package = std::make_unique<Package>();
  HeaderStatus header = readPackageHeader(*package, reader);
  if (header.badName()) {
    // The header was read, but its name cannot be stored safely.
    reportBrokenPackage(set, *package);
    return nullptr;
  }
  if (!header) return nullptr;
  Package& p = *package;
  if (bundle != nullptr && p.name == bundle->name) return nullptr;
  if (p.imageOnly && imageDirectory != nullptr) *imageDirectory = databaseDirectory(p);
  if (p.name == "system" && (p.version >> 24) <= 6) touchDirect("/rw/CONVERT");

  uint32_t findings = bundle != nullptr
                          ? checkInstall(set, p, 0xFFFFFFFFu)
                          : checkInstall(set, p, flags | InstallFlag::AllowConflict);
  auto state = userStates.find(p.name);
  if (state != userStates.end()) {
    p.disabled = state->second;
    p.userSet = true;
  } else {
    p.disabled = false;
  }
  if (findings & InstallFlag::AllowConflict) {
    p.disabled = true;  // a conflicting package is installed disabled
    findings &= ~InstallFlag::AllowConflict;
  }

  uint32_t refusing = findings & (~flags | InstallFlag::Reinstall);
  if (refusing != 0) {
    if (bundle != nullptr) {
      if (!signatureHolds(p, reader)) {
        reportBrokenPackage(set, p);
        return nullptr;
      }
      while (reader.good() && reader.currentType() != part::Header) reader.next();
      return set.find(p.name);
    }
    if (findings & InstallFlag::AllowUnusable) return nullptr;
    if (!(findings & InstallFlag::Reinstall)) return nullptr;
    // The file may be kept as the stored image: it is read to its end, so
    // that a copy of it is whole, and held to the same rules as a new one.
    if (!signatureHolds(p, reader) || (reader.next(), !onlyTrailerLeft(reader))) {
      reportBrokenPackage(set, p);
      return nullptr;
    }
    Package* installed = set.find(p.name);
    if (flags & InstallFlag::Reinstall) {
      setProgress(set, std::string(78, ' '));
      setProgress(set, "");
      info(set, "installed %s%s", p.disabled ? "(disabled) " : "", packageText(p).c_str());
    }
    // Told in both cases: a boot image kept as a plain stored image would
    // replace the link to the boot image.
    if (bootImage != nullptr && installed != nullptr)
      *bootImage = (installed->flags & PackageInfo::kBootImageFlag) != 0;
    return installed;
  }

  if (bundle != nullptr) p.bundle = *bundle;
  const bool unrecorded = isUnrecorded(reader);
  if (!unrecorded) {
    if (Package* old = set.find(p.name)) {
      removePackageFiles(*old, manifest);
      set.eraseAt(static_cast<size_t>(set.indexOf(old)));
    }
  }
  showInstallProgress(set, p, reader);
  if (!unrecorded && !reclaimDirectory(manifest, databaseDirectory(p))) return nullptr;

  if (reader.currentType() == part::BulkData) {
    // Read through (the digest covers it), redrawing the bar every step.
    char scratch[kBulkStep];
    uint32_t left = reader.remaining();
    while (left > 0 && reader.good()) {
      showInstallProgress(set, p, reader);
      uint32_t step = std::min(left, kBulkStep);
      reader.read(scratch, step);
      left -= step;
    }
    reader.next();
  }
  if (reader.currentType() == part::Payload) {
    const bool keepPacked = bootImageWanted() && (p.flags & PackageInfo::kBootImageFlag);
    if (!keepPacked && !extractPayload(p, manifest, reader)) return nullptr;
    reader.next();
  }
  if (reader.currentType() != part::Signature || !verifyPackageSignature(p, reader)) {
    reportBrokenPackage(set, p);
    return nullptr;
  }
  reader.next();
  if (p.bundle.name.empty() && !onlyTrailerLeft(reader)) {
    reportBrokenPackage(set, p);
    return nullptr;
  }

  if (!unrecorded && !writeDatabaseEntry(p, manifest)) return nullptr;
  if ((p.flags & PackageInfo::kBootImageFlag) || p.name == "branding")
    stageEmptyFile(manifest, "/flash/UPGRADED");
  if (p.name == "branding") stageEmptyFile(manifest, "/flash/BRANDING_INSTALLED");
  if (p.bundle.name.empty()) setProgress(set, "");

  Package* installed = package.get();
  set.append(std::move(package));
  applyScheduledActions(set, manifest, 0);
  if (bootImage != nullptr)
    *bootImage = (installed->flags & PackageInfo::kBootImageFlag) && bootImageWanted();
  return installed;
}
