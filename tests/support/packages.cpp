#include "support/packages.h"

#include "package/format.h"
#include "vpk/signing.h"

namespace {

const vpk::Signer& devSigner() {
  static const vpk::Signer signer = vpk::makeSigner(vpk::devSigningKey());
  return signer;
}

}  // namespace

vpk::PackageSpec packageSpec(const std::string& name, uint32_t version, const FileList& files) {
  vpk::PackageSpec spec;
  spec.name = name;
  spec.version = version;
  spec.buildTime = 1700000000;
  if (!files.empty()) {
    spec.payload.emplace();
    for (const auto& [path, contents] : files) {
      vpk::PayloadEntry entry;
      entry.name = path;
      entry.data = contents;
      spec.payload->push_back(entry);
    }
  }
  return spec;
}

vpk::Container signedPackage(const vpk::PackageSpec& spec, uint32_t magic) {
  return vpk::packageContainer(spec, devSigner(), magic);
}

std::string packageFile(const vpk::PackageSpec& spec, uint32_t magic) {
  return vpk::serialise(signedPackage(spec, magic));
}

std::string bundleFile(const vpk::PackageSpec& bundle,
                       const std::optional<std::vector<DependencyRecord>>& memberList,
                       const std::vector<vpk::PackageSpec>& members) {
  return vpk::serialise(vpk::bundleContainer(bundle, memberList, members, devSigner()));
}

void resignForTests(vpk::Container& container) { vpk::signContainer(container, devSigner()); }

std::string unsignedPackageFile(const vpk::PackageSpec& spec) {
  return vpk::serialise(vpk::packageContainer(spec, {}));
}

std::string tamperedPackageFile(const vpk::PackageSpec& spec) {
  // The signature of the package as it was made, on a payload that still
  // unpacks cleanly but says something else.
  vpk::Container genuine = vpk::packageContainer(spec, devSigner());
  vpk::PackageSpec changed = spec;
  if (changed.payload && !changed.payload->empty()) changed.payload->front().data += "!";
  vpk::Container tampered = vpk::packageContainer(changed, {});
  vpk::Part* signature = tampered.find(part::Signature);
  const vpk::Part* original = genuine.find(part::Signature);
  if (signature != nullptr && original != nullptr) signature->data = original->data;
  return vpk::serialise(tampered);
}
