#include "support/packages.h"

#include "model/layout.h"
#include "package/format.h"
#include "platform/crypto.h"
#include "vpk/signing.h"

namespace {

const vpk::Signer& devSigner() {
  static const vpk::Signer signer = vpk::makeSigner(vpk::devSigningKey());
  return signer;
}

}  // namespace

vpk::PackageRecipe packageRecipe(const std::string& name, uint32_t version, const FileList& files) {
  vpk::PackageRecipe recipe;
  recipe.name = name;
  recipe.version = version;
  recipe.buildTime = 1700000000;
  if (!files.empty()) {
    recipe.payload.emplace();
    for (const auto& [path, contents] : files) {
      vpk::PayloadEntry entry;
      entry.name = path;
      entry.data = contents;
      recipe.payload->push_back(entry);
    }
  }
  return recipe;
}

vpk::Container signedPackage(const vpk::PackageRecipe& recipe, uint32_t magic) {
  return vpk::packageContainer(recipe, devSigner(), magic);
}

std::string packageFile(const vpk::PackageRecipe& recipe, uint32_t magic) {
  return vpk::serialise(signedPackage(recipe, magic));
}

std::string bundleFile(const vpk::PackageRecipe& bundle,
                       const std::optional<std::vector<DependencyRecord>>& memberList,
                       const std::vector<vpk::PackageRecipe>& members) {
  return vpk::serialise(vpk::bundleContainer(bundle, memberList, members, devSigner()));
}

void resignForTests(vpk::Container& container) { vpk::signContainer(container, devSigner()); }

std::string unsignedPackageFile(const vpk::PackageRecipe& recipe) {
  return vpk::serialise(vpk::packageContainer(recipe, {}));
}

std::string tamperedPackageFile(const vpk::PackageRecipe& recipe) {
  // The signature of the package as it was made, on a payload that still
  // unpacks cleanly but says something else.
  vpk::Container genuine = vpk::packageContainer(recipe, devSigner());
  vpk::PackageRecipe changed = recipe;
  if (changed.payload && !changed.payload->empty()) changed.payload->front().data += "!";
  vpk::Container tampered = vpk::packageContainer(changed, {});
  vpk::Part* signature = tampered.find(part::Signature);
  const vpk::Part* original = genuine.find(part::Signature);
  if (signature != nullptr && original != nullptr) signature->data = original->data;
  return vpk::serialise(tampered);
}

std::string imageDigestFile(const std::string& image) {
  platform::SHA256 sha256;
  sha256.feed(image.data(), image.size());
  uint8_t digest[platform::SHA256::kDigestSize];
  sha256.finish(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text + "\n";
}

void writeStoredImage(const FakeRoot& root, const std::string& name, const std::string& image) {
  const std::string directory = layout::databaseDirectory(name);
  root.write(directory + "image", image);
  root.write(directory + "digest", imageDigestFile(image));
}
