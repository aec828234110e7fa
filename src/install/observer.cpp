/*
 * Holds one process-wide listener and forwards install events to it; each helper returns without
 * work when none is set.
 */
#include "install/observer.h"

namespace {

InstallObserver* listener = nullptr;

}  // namespace

void setInstallObserver(InstallObserver* observer) { listener = observer; }

InstallObserver* installObserver() { return listener; }

void tellRefused(const PackageInfo& candidate, const std::string& reason) {
  if (listener != nullptr) listener->refused(candidate, reason);
}

void tellKept(const Package& going, const std::vector<SharedFile>& kept) {
  if (listener == nullptr) return;
  for (const SharedFile& file : kept) {
    // The departing package is listed first, then the others that keep the file, with kept true.
    std::vector<std::string> owners = {going.name};
    owners.insert(owners.end(), file.others.begin(), file.others.end());
    listener->clash(file.path, owners, true);
  }
}

void tellShared(const PackageSet& set, const Package& record) {
  if (listener == nullptr) return;
  const std::vector<const Package*> staying = packagesStaying(set);
  for (const std::string& path : record.files) {
    std::vector<std::string> owners = otherOwners(staying, record, path);
    if (owners.empty()) continue;
    // The just-installed record goes last, as the load order that wrote the file; paths no other
    // package owns are skipped.
    owners.push_back(record.name);
    listener->clash(path, owners, false);
  }
}
