#include "install/extract.h"

#include <algorithm>
#include <memory>

#include "db/ownership.h"
#include "model/layout.h"
#include "model/package.h"
#include "package/format.h"
#include "package/payload.h"
#include "package/reader.h"
#include "platform/endian.h"
#include "platform/hardware.h"
#include "stage/staged_file.h"
#include "ui/console.h"

namespace {

// File data streams to its staged file through one buffer of this size: a
// write call for every 64 KiB of a file, as the package is read.
constexpr uint32_t kCopyChunk = 65536;

// From this many compressed bytes on, a payload is inflated on a second
// thread, ahead of the files being written. A small one is done before a
// thread would pay for itself.
constexpr uint32_t kInflateAheadFrom = 1 << 20;

std::string targetPath(const Package& package, const std::string& name) {
  std::string target = package.disabled ? layout::disabledRoot(package.name) : layout::kFlash;
  if (name.empty() || name[0] != '/') target += '/';
  return target + name;
}

bool wantedOnThisMachine(uint8_t entryClass) {
  if (entryClass == 0) return true;
  std::optional<uint32_t> machine = platform::hardwareClass();
  return machine && *machine == entryClass;
}

}  // namespace

bool extractPayload(Console& console, Package& package, Manifest& manifest,
                    PackageReader& reader, PendingModes& modes) {
  // A payload part without bytes holds no entries; any byte present must
  // begin a whole zlib stream.
  if (reader.remaining() == 0) return true;
  size_t namesHeld = 0;
  uint32_t entries = 0;
  const uint32_t payloadStart = reader.position();
  const uint32_t packageLength = reader.totalLength();
  PayloadStream in(reader.rdbuf());
  // From here on the reader is the inflater's until the payload ends: where
  // it stands comes from the stream.
  if (reader.remaining() >= kInflateAheadFrom) (void)in.inflateAhead();
  auto buffer = std::make_unique<char[]>(kCopyChunk);
  while (in.good()) {
    uint8_t header[kEntryHeaderSize];
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (in.gcount() < static_cast<std::streamsize>(sizeof header)) break;  // the end
    if (++entries > kMaxPayloadEntries) {
      reportBrokenPackage(console, package);
      return false;
    }
    uint32_t mode = le::load16(header);
    uint8_t entryClass = header[kEntryClassOffset];
    uint32_t size = le::load32(header + kEntryDataSizeOffset);
    size_t nameSize = le::load16(header + kEntryNameLengthOffset);
    if (nameSize > kMaxEntryNameSize) {
      reportBrokenPackage(console, package);
      return false;
    }
    std::string name(nameSize, '\0');
    in.read(name.data(), static_cast<std::streamsize>(name.size()));
    if (static_cast<size_t>(in.gcount()) < name.size() || !validEntryName(name)) {
      reportBrokenPackage(console, package);
      return false;
    }
    // Nothing of a package may lie where the installer or the updater keeps
    // its own state (layout::kStatePaths). Every entry is held to it, of any
    // kind and for any machine, by its name rather than its target: whether a
    // package is broken does not depend on the machine or on its being
    // installed disabled. A folder or link entry there would create nothing,
    // but only a package made to attack carries one (vpk writes files only).
    if (layout::statePathOf(name) != nullptr) {
      reportBrokenPackage(console, package);
      return false;
    }
    std::string target = targetPath(package, name);

    // Directories, links and files of other machines create nothing. A skip
    // that cannot complete ends the payload.
    if ((mode & kModeTypeMask) != kModeRegular || !wantedOnThisMachine(entryClass)) {
      in.seekg(size, std::ios::cur);
      continue;
    }

    // A file entry must name a file of its own: "." or an empty component
    // would name /flash or a shared directory, whose removal at uninstall
    // would take other files with it. Two entries of one target would have
    // the second replace the first, however often.
    namesHeld += name.size();
    if (!namesFileBelowFlash(target) || namesHeld > kEntryNamesBudget ||
        !package.files.insert(target)) {
      reportBrokenPackage(console, package);
      return false;
    }
    // Owner-only until the signature holds: no set-id, sticky or execute
    // bit, nothing for others.
    StagedFile out;
    createStagedFile(out, manifest, target, size, 0);
    if (!out.is_open()) {
      reportWriteFailure(console, package, name);
      return false;
    }
    modes.add(out, mode);
    for (uint32_t left = size; left > 0;) {
      uint32_t chunk = std::min(left, kCopyChunk);
      in.read(buffer.get(), chunk);
      if (in.gcount() < static_cast<std::streamsize>(chunk)) {
        reportBrokenPackage(console, package);
        return false;
      }
      out.write(buffer.get(), chunk);
      if (!out) {
        reportWriteFailure(console, package, name);
        return false;
      }
      left -= chunk;
    }
    out.close();
    if (!out) {
      reportWriteFailure(console, package, name);
      return false;
    }
    showInstallProgress(console, package, payloadStart + in.sourceTaken(), packageLength);
  }
  // The entries end where the inflated data ends; that is the end of the
  // payload only when the zlib stream ended whole.
  if (in.damaged()) {
    reportBrokenPackage(console, package);
    return false;
  }
  return true;
}
