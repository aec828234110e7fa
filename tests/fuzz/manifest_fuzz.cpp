// The manifest reader. What it reads is written back and read again: the
// second reading must give the same operations.
#include <cstdlib>

#include "stage/manifest.h"
#include "fuzz/target.h"

FUZZ_TARGET(manifest) {
  fuzz::writeFile("/ram/MANIFEST", data, size);
  Manifest manifest;
  readManifest(manifest, "/ram/MANIFEST");
  if (!writeManifest(manifest, "/ram/AGAIN")) return;
  Manifest again;
  readManifest(again, "/ram/AGAIN");
  if (again.size() != manifest.size()) std::abort();
  for (auto a = manifest.begin(), b = again.begin(); a != manifest.end(); ++a, ++b)
    if (a->first != b->first || a->second.kind != b->second.kind ||
        a->second.source != b->second.source)
      std::abort();
}
