/*
 * A FakeRoot that starts with the database root directory, feeds package files to the binary on
 * standard input, and filters per-run files out of snapshots.
 */
#include "support/install_root.h"

#include "model/layout.h"

InstallRoot::InstallRoot() { makeDir(layout::kDatabaseRoot); }

RunResult InstallRoot::install(const std::string& file, std::vector<std::string> args,
                               const EnvChanges& env) const {
  args.push_back("-");
  return run(args, env, file);
}

std::string InstallRoot::messages() const {
  return exists(layout::kPostLog) ? read(layout::kPostLog) : "";
}

TreeSnapshot InstallRoot::tree() const {
  TreeSnapshot t = snapshot();
  t.erase(layout::kPostLog);
  t.erase(layout::kConvertMarker);
  return t;
}
