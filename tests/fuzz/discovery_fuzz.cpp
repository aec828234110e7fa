// Discovery of a package file in an upload directory.
#include <memory>
#include <vector>

#include "model/package.h"
#include "fuzz/target.h"
#include "package/discovery.h"
#include "ui/console.h"

FUZZ_TARGET(discovery) {
  fuzz::writeFile("/up/x.vpk", data, size);
  std::vector<std::unique_ptr<PackageFile>> found;
  Console console;
  console.quiet = true;
  discoverPackageFiles(console, "/up/", found);
}
