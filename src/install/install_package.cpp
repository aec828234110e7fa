#include "install/install_package.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "db/database.h"
#include "db/ownership.h"
#include "install/extract.h"
#include "install/scheduled.h"
#include "model/layout.h"
#include "model/version.h"
#include "package/format.h"
#include "package/header.h"
#include "package/reader.h"
#include "package/signature.h"
#include "resolve/install_flags.h"
#include "stage/dry_run.h"
#include "stage/guard.h"
#include "stage/removal.h"
#include "stage/staged_file.h"
#include "ui/console.h"
#include "ui/findings.h"

namespace {

constexpr uint32_t kBulkStep = 4096;

bool bootImageWanted() { return std::getenv("bootimage") != nullptr; }

bool isUnrecorded(const PackageReader& reader) { return reader.magic() == kUnrecordedMagic; }

void touchDirect(const char* path) {
  FdWriter out;
  openForWriting(out, path, std::ios::trunc);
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

void showProgress(Console& console, const Package& package, const PackageReader& reader) {
  showInstallProgress(console, package, reader.position(), reader.totalLength());
}

PackageResult& alreadyInstalled(PackageResult& result, Package* installed) {
  if (installed != nullptr) {
    result.outcome = PackageOutcome::AlreadyInstalled;
    result.record = installed;
  }
  return result;
}

}  // namespace

PackageResult installPackage(Console& console, PackageSet& set, Manifest& manifest,
                             PackageReader& reader, uint32_t flags, const RecordDecision* decided,
                             const UserStates& userStates, const DependencyRecord* bundle) {
  PackageResult result;
  auto package = std::make_unique<Package>();
  HeaderStatus header = readPackageHeader(*package, reader);
  if (header.badName()) {
    // The header was read, but its name cannot be stored safely.
    reportBrokenPackage(console, *package);
    return result;
  }
  if (!header) return result;
  Package& p = *package;
  if (decided != nullptr && (decided->record == nullptr || !sameHeader(p, *decided->record))) {
    result.outcome = PackageOutcome::Changed;
    return result;
  }
  std::optional<RecordDecision> judged;
  if (decided == nullptr)
    judged = judgeRecord(set, p, flags, userStates, bundle != nullptr ? &bundle->name : nullptr);
  const RecordDecision& decision = decided != nullptr ? *decided : *judged;
  if (decision.why && decision.why->kind == FindingKind::MemberNamedAsBundle) return result;
  if (p.imageOnly) result.imageDirectory = databaseDirectory(p);
  if (p.name == "system" && (p.version >> 24) <= 6 && !dryRun()) touchDirect(layout::kConvertMarker);

  if (decision.said) sayFinding(console, *decision.said);
  p.disabled = decision.disabled;
  if (decision.userSet) p.userSet = true;
  if (decision.verdict != Verdict::Install) {
    if (bundle != nullptr) {
      if (!signatureHolds(p, reader)) {
        reportBrokenPackage(console, p);
        return result;
      }
      while (reader.good() && reader.currentType() != part::Header) reader.next();
      if (decision.verdict == Verdict::Refused) return result;
      return alreadyInstalled(result, set.find(p.name));
    }
    if (decision.verdict == Verdict::Refused) return result;
    // The file may be kept as the stored image: it is read to its end, so
    // that a copy of it is whole, and held to the same rules as a new one.
    if (!signatureHolds(p, reader) || (reader.next(), !onlyTrailerLeft(reader))) {
      reportBrokenPackage(console, p);
      return result;
    }
    Package* installed = set.find(p.name);
    if (flags & InstallFlag::Reinstall) {
      setProgress(console, std::string(78, ' '));
      setProgress(console, "");
      info(console, "installed %s%s", p.disabled ? "(disabled) " : "", packageText(p).c_str());
    }
    // Told in both cases: a boot image kept as a plain stored image would
    // replace the link to the boot image.
    if (installed != nullptr) result.bootImage = (installed->flags & PackageInfo::kBootImageFlag) != 0;
    return alreadyInstalled(result, installed);
  }

  if (bundle != nullptr) p.bundle = *bundle;
  const bool unrecorded = isUnrecorded(reader);
  if (!unrecorded) {
    if (Package* old = set.find(p.name)) {
      removePackageFiles(*old, manifest, packagesStaying(set, {old}));
      set.eraseAt(static_cast<size_t>(set.indexOf(old)));
    }
  }
  showProgress(console, p, reader);
  if (!unrecorded && !reclaimDirectory(manifest, databaseDirectory(p))) return result;

  if (reader.currentType() == part::BulkData) {
    // Read through (the digest covers it), redrawing the bar every step.
    char scratch[kBulkStep];
    uint32_t left = reader.remaining();
    while (left > 0 && reader.good()) {
      showProgress(console, p, reader);
      uint32_t step = std::min(left, kBulkStep);
      reader.read(scratch, step);
      left -= step;
    }
    reader.next();
  }
  PendingModes modes;
  if (reader.currentType() == part::Payload) {
    const bool keepPacked = bootImageWanted() && (p.flags & PackageInfo::kBootImageFlag);
    if (!keepPacked && !extractPayload(console, p, manifest, reader, modes)) return result;
    reader.next();
  }
  if (reader.currentType() != part::Signature || !verifyPackageSignature(p, reader)) {
    reportBrokenPackage(console, p);
    return result;
  }
  // The files are the signer's now: they get the modes their entries give.
  if (!applyModes(modes)) {
    reportWriteFailure(console, p, "file modes");
    return result;
  }
  reader.next();
  if (p.bundle.name.empty() && !onlyTrailerLeft(reader)) {
    reportBrokenPackage(console, p);
    return result;
  }

  if (!unrecorded && !writeDatabaseEntry(console, p, manifest)) return result;
  if ((p.flags & PackageInfo::kBootImageFlag) || p.name == "branding")
    stageEmptyFile(manifest, layout::kUpgradedMarker);
  if (p.name == "branding") stageEmptyFile(manifest, layout::kBrandingMarker);
  if (p.bundle.name.empty()) setProgress(console, "");

  Package* installed = package.get();
  set.append(std::move(package));
  applyScheduledActions(console, set, manifest, 0);
  result.outcome = PackageOutcome::Installed;
  result.record = installed;
  result.bootImage = (installed->flags & PackageInfo::kBootImageFlag) && bootImageWanted();
  return result;
}
