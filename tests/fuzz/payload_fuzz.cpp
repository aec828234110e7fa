// Payload extraction. The first byte picks the form of the rest: odd, the
// bytes of a payload part as they are; even, the inflated entry stream, which
// the target deflates first (mutations then reach the entry decoding).
#include <zlib.h>

#include <sstream>

#include "stage/manifest.h"
#include "model/package.h"
#include "fuzz/target.h"
#include "package/format.h"
#include "install/extract.h"
#include "package/payload.h"
#include "ui/console.h"
#include "package/reader.h"
#include "platform/endian.h"

FUZZ_TARGET(payload) {
  if (size == 0) return;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    uLongf bound = compressBound(static_cast<uLong>(body.size()));
    std::string deflated(bound, '\0');
    if (compress(reinterpret_cast<Bytef*>(deflated.data()), &bound,
                 reinterpret_cast<const Bytef*>(body.data()), static_cast<uLong>(body.size())) != Z_OK)
      return;
    deflated.resize(bound);
    body = deflated;
  }
  uint8_t header[kFileHeaderSize + kPartHeaderSize];
  le::store32(header, kPackageMagic);
  le::store32(header + 4, static_cast<uint32_t>(kPartHeaderSize + body.size()));
  le::store16(header + kFileHeaderSize, static_cast<uint16_t>(part::Payload));
  le::store32(header + kFileHeaderSize + 2, static_cast<uint32_t>(body.size()));
  std::istringstream in(std::string(reinterpret_cast<const char*>(header), sizeof header) + body);
  PackageReader reader(in, true);
  reader.addWanted(static_cast<uint32_t>(part::Payload));
  if (reader.next() != part::Payload) return;
  Package package("fuzz");
  Manifest manifest;
  Console console;
  console.quiet = true;
  PendingModes modes;
  (void)extractPayload(console, package, manifest, reader, modes);
  reader.next();
  discardManifest(manifest);
}
