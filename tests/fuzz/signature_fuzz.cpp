// The signature check: of the signature parts of a whole file, read as an
// install reads it, and the legacy check on raw values.
#include <sstream>

#include "model/package.h"
#include "fuzz/target.h"
#include "package/format.h"
#include "package/reader.h"
#include "package/signature.h"
#include "package/trust.h"

FUZZ_TARGET(signature) {
  if (size == 0) return;
  bool secure = (data[0] & 1) != 0;
  if (size >= 1 + 20 + kLegacySignatureSize)
    (void)verifyLegacySignature(builtinTrust(), data + 1, data + 21);
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  PackageReader reader(in, true);
  reader.addWanted(static_cast<uint32_t>(part::Signature));
  Package package("fuzz");
  for (int parts = 0; reader.next() == part::Signature && parts < 100; ++parts)
    (void)verifyPackageSignatureWith(builtinTrust(), secure, package, reader);
}
