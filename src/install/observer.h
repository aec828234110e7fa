// Listening to an install: what it decides about each package file, bundle
// and bundle member, including the refusals it keeps silent. A dry run
// listens; an ordinary run has no listener and nothing changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/ownership.h"
#include "model/package.h"

class InstallObserver {
 public:
  virtual ~InstallObserver() = default;
  // The package files found, and those selection kept, in install order.
  virtual void selected(const std::vector<const PackageFile*>& /*found*/,
                        const std::vector<const PackageFile*>& /*kept*/) {}
  // A package file is about to be installed; then its install status.
  virtual void fileStarted(const PackageFile& /*file*/) {}
  virtual void fileFinished(const PackageFile& /*file*/, int /*status*/) {}
  // The plan findings of a package, a bundle or a member of the bundle named
  // by bundle, over set as it stands, and the findings among them that refuse it.
  virtual void checked(const PackageSet& /*set*/, const PackageInfo& /*candidate*/,
                       const DependencyRecord* /*bundle*/, uint32_t /*findings*/,
                       uint32_t /*refusing*/) {}
  // Why the install of candidate stops here.
  virtual void refused(const PackageInfo& /*candidate*/, const std::string& /*reason*/) {}
  // The record is installed (enabled or disabled).
  virtual void installed(const Package& /*record*/) {}
  // A file below flash that more than one installed package owns, owners in
  // load order: written by the last of them (just installed), or, when kept,
  // left in place as the first goes, because the others stay.
  virtual void clash(const std::string& /*path*/, const std::vector<std::string>& /*owners*/,
                     bool /*kept*/) {}
};

// The listener of this process; null when nobody listens.
void setInstallObserver(InstallObserver* observer);
InstallObserver* installObserver();

// Shorthands that do nothing without a listener.
void tellRefused(const PackageInfo& candidate, const std::string& reason);
// The files of going that stayed because others own them too.
void tellKept(const Package& going, const std::vector<SharedFile>& kept);
// The files of the installed record that other installed packages own too.
void tellShared(const PackageSet& set, const Package& record);
