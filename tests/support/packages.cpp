/*
 * Builds test package files with the vpk writer library, signing through one development-key
 * signer made on first use. File makers serialise containers built from recipes: signed, unsigned,
 * or carrying a signature taken from a different payload. streamedPackage deflates entry headers
 * in 1 MiB blocks, so a huge payload is never held uncompressed. writeStoredImage places an image
 * with its SHA-256 hex digest under a database entry.
 */
#include "support/packages.h"

#include <zlib.h>

#include <algorithm>
#include <functional>

#include "model/layout.h"
#include "model/version.h"
#include "package/format.h"
#include "platform/crypto.h"
#include "platform/endian.h"
#include "vpk/signing.h"

namespace {

const vpk::Signer& devSigner() {
  // A function-local static: the key becomes a signer once, on first call, and every signed file
  // shares it.
  static const vpk::Signer signer = vpk::makeSigner(vpk::devSigningKey());
  return signer;
}

}  // namespace

vpk::PackageRecipe packageRecipe(const std::string& name, uint32_t version, const FileList& files) {
  vpk::PackageRecipe recipe;
  recipe.name = name;
  recipe.version = version;
  recipe.buildTime = 1700000000;
  // An empty list leaves payload unset, so the recipe has no payload at all rather than an empty
  // one.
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

vpk::PackageRecipe kernelRecipe(uint32_t version) {
  vpk::PackageRecipe recipe = packageRecipe("kernel", version, {{"boot/vmlinux", "kernel bytes"}});
  recipe.flags = PackageInfo::kBootImageFlag;
  recipe.bulkData = std::string(4096, 'k');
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
  // A recipe without files is left as it is, so the result then carries its genuine signature.
  if (changed.payload && !changed.payload->empty()) changed.payload->front().data += "!";
  vpk::Container tampered = vpk::packageContainer(changed, {});
  vpk::Part* signature = tampered.find(part::Signature);
  const vpk::Part* original = genuine.find(part::Signature);
  if (signature != nullptr && original != nullptr) signature->data = original->data;
  return vpk::serialise(tampered);
}

namespace {

// count empty regular file entries named by name(i), deflated at level as
// they are made (10,000,000 of them inflate to 340 MB), as an unsigned
// package.
std::string streamedPackage(uint64_t count, int level, const std::function<std::string(uint64_t)>& name) {
  z_stream zs{};
  deflateInit(&zs, level);
  std::string out;
  std::string block;
  char chunk[65536];
  // pump feeds the whole pending block and drains output 64 KiB at a time. A full chunk means
  // deflate may hold more, so it loops until a chunk comes back short.
  auto pump = [&](int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(block.data());
    zs.avail_in = static_cast<uInt>(block.size());
    do {
      zs.next_out = reinterpret_cast<Bytef*>(chunk);
      zs.avail_out = sizeof chunk;
      deflate(&zs, flush);
      out.append(chunk, sizeof chunk - zs.avail_out);
    } while (zs.avail_out == 0);
    block.clear();
  };
  for (uint64_t i = 0; i < count; ++i) {
    // Each entry is a zeroed header with only its first field and name length set, then the name
    // bytes; no contents follow, so every file is empty.
    uint8_t header[kEntryHeaderSize] = {};
    le::store16(header, 0x81A4);
    std::string text = name(i);
    le::store16(header + kEntryNameLengthOffset, static_cast<uint16_t>(text.size()));
    block.append(reinterpret_cast<const char*>(header), sizeof header);
    block += text;
    // Flushing each 1 MiB keeps memory bounded however large count is.
    if (block.size() >= (1u << 20)) pump(Z_NO_FLUSH);
  }
  pump(Z_FINISH);
  deflateEnd(&zs);
  vpk::Container container = vpk::packageContainer(packageRecipe("many", makeVersion(7, 1, 'f', 0)), {});
  vpk::Part payload;
  payload.type = static_cast<uint16_t>(part::Payload);
  payload.data = std::move(out);
  // The payload part goes just before the container's last part.
  container.parts.insert(container.parts.end() - 1, std::move(payload));
  return vpk::serialise(container);
}

}  // namespace

std::string emptyEntriesFile(uint64_t count, bool distinct) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return streamedPackage(count, 1, [distinct](uint64_t i) {
    if (!distinct) return std::string("a");
    std::string name(4, '0');
    // Writes i in base 62 into four characters, last position first: i = 63 gives "0011". Only
    // 62^4 counters are distinct; beyond that, names repeat.
    for (uint64_t n = i, k = 4; k > 0; n /= 62) name[--k] = kDigits[n % 62];
    return name;
  });
}

std::string longNamesFile(uint64_t count, size_t nameSize) {
  return streamedPackage(count, 9, [nameSize](uint64_t i) {
    std::string name = std::to_string(i) + "/";
    // Pads with 'n' up to nameSize and keeps a longer prefix whole. For i = 12, nameSize 6 gives
    // "12/nnn" and nameSize 2 gives "12/".
    return name + std::string(nameSize - std::min(nameSize, name.size()), 'n');
  });
}

std::string imageDigestFile(const std::string& image) {
  platform::SHA256 sha256;
  sha256.feed(image.data(), image.size());
  uint8_t digest[platform::SHA256::kDigestSize];
  sha256.finish(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  // Each byte becomes two lowercase hex digits, high nibble first.
  for (uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text + "\n";
}

void writeStoredImage(const FakeRoot& root, const std::string& name, const std::string& image) {
  // File names are appended to the directory text with no separator added.
  const std::string directory = layout::databaseDirectory(name);
  root.write(directory + "image", image);
  root.write(directory + "digest", imageDigestFile(image));
}
