// The package container and its header parts: every part is visited, the
// header and record lists are decoded, a bundle's member list too.
#include <sstream>

#include "model/package.h"
#include "fuzz/target.h"
#include "package/format.h"
#include "package/header.h"
#include "package/reader.h"

FUZZ_TARGET(container) {
  // The first byte picks a reader: hashing (as an install reads) or plain.
  if (size == 0) return;
  bool hashing = (data[0] & 1) != 0;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  std::ostringstream copy;
  PackageReader reader(in, hashing, (data[0] & 2) != 0 ? &copy : nullptr);
  for (int32_t type : {part::Header, part::BundleHeader, part::MemberList, part::Payload,
                       part::Signature, part::BulkData})
    reader.addWanted(static_cast<uint32_t>(type));
  char scratch[512];
  for (int parts = 0; reader.next() != -1 && parts < 1000; ++parts) {
    int32_t type = reader.currentType();
    if (type == part::Header || type == part::BundleHeader) {
      Package package;
      (void)readPackageHeader(package, reader);
    } else if (type == part::MemberList) {
      std::vector<DependencyRecord> members;
      (void)readRecordList(reader, members);
    } else {
      reader.read(scratch, sizeof scratch);
      reader.seekg(7, std::ios::cur);
      reader.clear(reader.rdstate() & ~std::ios::failbit);
    }
    (void)reader.position();
    if (hashing) reader.finishDigest();
  }
}
