#include "support/install_root.h"

InstallRoot::InstallRoot() { makeDir("/flash/var/pdb/"); }

RunResult InstallRoot::install(const std::string& file, std::vector<std::string> args,
                               const EnvChanges& env) const {
  args.push_back("-");
  return run(args, env, file);
}

std::string InstallRoot::messages() const {
  return exists("/flash/postlog") ? read("/flash/postlog") : "";
}

TreeSnapshot InstallRoot::tree() const {
  TreeSnapshot t = snapshot();
  t.erase("/flash/postlog");
  t.erase("/rw/CONVERT");
  return t;
}
