// Discovery of a package file in an upload directory.
#include <memory>
#include <vector>

#include "db/package.h"
#include "fuzz/target.h"
#include "package/discovery.h"

FUZZ_TARGET(discovery) {
  fuzz::writeFile("/up/x.vpk", data, size);
  std::vector<std::unique_ptr<PackageFile>> found;
  discoverPackageFiles("/up/", found);
}
