#include "install/observer.h"

namespace {

InstallObserver* listener = nullptr;

}  // namespace

void setInstallObserver(InstallObserver* observer) { listener = observer; }

InstallObserver* installObserver() { return listener; }

void tellRefused(const PackageInfo& candidate, const std::string& reason) {
  if (listener != nullptr) listener->refused(candidate, reason);
}
