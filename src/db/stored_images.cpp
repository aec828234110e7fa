#include "db/stored_images.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "model/layout.h"
#include "package/format.h"
#include "package/header.h"
#include "package/reader.h"
#include "package/signature.h"
#include "platform/fd.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/hashing_stream.h"
#include "stage/staged_file.h"
#include "ui/console.h"

namespace {

constexpr size_t kDigestSize = platform::SHA256::kDigestSize;
constexpr size_t kDigestTextSize = 2 * kDigestSize;
// Stored images are read in blocks of this size.
constexpr size_t kImageReadBuffer = 65536;

std::string digestText(const uint8_t digest[kDigestSize]) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < kDigestSize; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

enum class DigestState { Kept, Missing, Broken };

// The digest kept in a database directory: Missing when there is no file of
// that name, Broken when there is one the installer could not have written.
DigestState readDigest(const std::string& directory, uint8_t digest[kDigestSize]) {
  FileReader in;
  if (!in.open(directory + kImageDigestFile))
    return errno == ENOENT ? DigestState::Missing : DigestState::Broken;
  char text[kDigestTextSize + 2];
  in.read(text, sizeof text);
  if (in.gcount() != static_cast<std::streamsize>(kDigestTextSize + 1) || text[kDigestTextSize] != '\n')
    return DigestState::Broken;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < kDigestSize; ++i) {
    int high = nibble(text[2 * i]);
    int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return DigestState::Broken;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return DigestState::Kept;
}

// The image of an entry, opened without following a link: the one link an
// image may be is the boot image package's, to the boot image.
Fd openImage(const std::string& path) {
  Fd image = openFile(path, O_RDONLY);
  if (image || errno != ELOOP) return image;
  char target[sizeof layout::kBootImage];
  ssize_t size = readlink(path.c_str(), target, sizeof target);
  if (size != static_cast<ssize_t>(sizeof layout::kBootImage - 1) ||
      std::memcmp(target, layout::kBootImage, sizeof layout::kBootImage - 1) != 0)
    return Fd();
  return openFile(layout::kBootImage, O_RDONLY);
}

using Records = std::vector<std::unique_ptr<Package>>;

// The records of one image, read while every byte of it goes into the
// digest: members of a stored bundle first, then the entry's own record.
void readRecords(const std::string& name, std::istream& image, Records& records) {
  // Not seekable: skipped parts are read through, into the digest.
  PackageReader reader(image, false);
  for (int32_t type : {part::BundleHeader, part::Header, part::Text24, part::Note, part::Depends,
                       part::Provides, part::Conflicts})
    reader.addWanted(static_cast<uint32_t>(type));
  reader.next();

  // The record is kept however much of its header could be read; a name
  // that cannot be stored safely gives way to the entry's own name.
  auto record = std::make_unique<Package>(name);
  if (readPackageHeader(*record, reader).badName()) record->name = name;
  if (record->isBundle) {
    DependencyRecord bundle{record->name, record->version, record->version, 0};
    // A member whose header cannot be read ends the members: the reader
    // would stay at it.
    while (reader.currentType() == part::Header && records.size() < kMaxBundleMembers) {
      auto member = std::make_unique<Package>();
      if (!readPackageHeader(*member, reader)) break;
      member->bundle = bundle;
      records.push_back(std::move(member));
    }
  }
  records.push_back(std::move(record));
}

// An image kept by an installer from before the digests has none beside it.
// It is read again from its start, as its install read it, and taken only
// when every signature in it still holds; its records are then the ones this
// reading gave (a bundle's members first, as readRecords has them).
bool signaturesHold(int fd, const std::string& name, Records& records) {
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  FileReader file(fd, kImageReadBuffer);
  PackageReader reader(file, true);
  for (int32_t type : {part::Header, part::BundleHeader, part::MemberList, part::Text24, part::Note,
                       part::Architecture, part::Depends, part::Provides, part::Conflicts,
                       part::BulkData, part::Payload, part::Signature})
    reader.addWanted(static_cast<uint32_t>(type));
  reader.next();
  Records read;
  std::unique_ptr<Package> bundle;
  if (reader.currentType() == part::BundleHeader) {
    bundle = std::make_unique<Package>(name);
    if (!readPackageHeader(*bundle, reader)) return false;
    while (reader.good() && reader.currentType() != part::Header && reader.currentType() != -1)
      reader.next();
  }
  do {
    auto record = std::make_unique<Package>(name);
    if (read.size() == kMaxBundleMembers || !readPackageHeader(*record, reader)) return false;
    while (reader.good() && reader.currentType() != part::Signature && reader.currentType() != -1)
      reader.next();
    if (reader.currentType() != part::Signature || !verifyPackageSignature(*record, reader))
      return false;
    reader.next();
    read.push_back(std::move(record));
  } while (bundle && reader.currentType() == part::Header);
  if (bundle) {
    const DependencyRecord reference{bundle->name, bundle->version, bundle->version, 0};
    for (auto& member : read) member->bundle = reference;
    read.push_back(std::move(bundle));
  }
  records = std::move(read);
  return true;
}

}  // namespace

bool readStoredImages(Console& console, PackageSet& set, const std::string& prefix, bool usePrefix,
                      std::set<std::string>* ignored) {
  DirHandle dir(opendir(layout::kDatabaseRoot));
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    const std::string directory = layout::databaseDirectory(name);
    const std::string path = usePrefix ? prefix + name : directory + "image";
    Fd image = openImage(path);
    if (!image) continue;

    FileReader file(image.get(), kImageReadBuffer);
    HashingReadBuffer hashed(file.rdbuf());
    std::istream source(&hashed);
    Records records;
    readRecords(name, source, records);
    hashed.drain();
    uint8_t actual[kDigestSize];
    uint8_t kept[kDigestSize];
    hashed.finish(actual);
    const DigestState digest = readDigest(directory, kept);
    const bool matches = digest == DigestState::Kept ? std::memcmp(actual, kept, kDigestSize) == 0
                         : digest == DigestState::Missing && signaturesHold(image.get(), name, records);
    if (!matches) {
      warning(console, "ignoring %s: it is not the image that was installed", path.c_str());
      if (ignored != nullptr) ignored->insert(name);
      continue;
    }
    for (auto& record : records) set.append(std::move(record));
  }
  return true;
}

bool keepStoredImage(Console& console, Manifest& manifest, StagedCopy& copy,
                     const std::string& directory, bool bootImage, uint32_t mode) {
  const std::string image = directory + "image";
  uint8_t digest[kDigestSize];
  // Owner-only while it was read; the signature holds now.
  bool kept = copy.close(digest, mode) &&
              restageMove(manifest, copy.target(), bootImage ? layout::kBootImage : image);
  if (kept) {
    if (bootImage) stageSymlink(manifest, layout::kBootImage, image);
    StagedFile out;
    createStagedFile(out, manifest, directory + kImageDigestFile, kDigestTextSize + 1, 0);
    out << digestText(digest) << '\n';
    kept = out.close();
  }
  if (!kept) error(console, "could not keep the stored image %s: %s", image.c_str(), std::strerror(errno));
  return kept;
}
