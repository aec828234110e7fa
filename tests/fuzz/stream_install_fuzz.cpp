// A whole stream install into the throw-away root: the input is the package
// file as a client sends it; what was staged is discarded afterwards.
#include <sstream>

#include "cli/manifest.h"
#include "db/package.h"
#include "fuzz/target.h"
#include "install/install_package.h"
#include "install/install_stream.h"

FUZZ_TARGET(stream_install) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  PackageSet& set = PackageSet::instance();
  set.architecture = "i386";
  set.quiet = true;
  Manifest manifest;
  std::ostringstream copy;
  std::string imageDirectory;
  bool bootImage = false;
  (void)installPackageStream(set, manifest, in, 0, UserStates{}, &copy, &imageDirectory, &bootImage);
  discardManifest(manifest);
}
