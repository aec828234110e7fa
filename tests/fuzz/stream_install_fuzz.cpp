// A whole stream install into the throw-away root: the input is the package
// file as a client sends it; what was staged is discarded afterwards.
#include <sstream>

#include "stage/manifest.h"
#include "model/package.h"
#include "fuzz/target.h"
#include "install/install_package.h"
#include "install/install_stream.h"
#include "ui/console.h"

FUZZ_TARGET(stream_install) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  PackageSet set;
  set.architecture = "i386";
  Console console;
  console.quiet = true;
  Manifest manifest;
  std::ostringstream copy;
  (void)installPackageStream(console, set, manifest, in, 0, nullptr, UserStates{}, &copy);
  discardManifest(manifest);
}
