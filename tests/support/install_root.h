// A throw-away root with an empty package database, for install and upgrade
// runs of the real binary.
#pragma once

#include <string>
#include <vector>

#include "support/fake_root.h"

class InstallRoot : public FakeRoot {
 public:
  InstallRoot();
  // installer -r ROOT args... - with the file on standard input.
  RunResult install(const std::string& file, std::vector<std::string> args = {},
                    const EnvChanges& env = {}) const;
  // The message lines the runs kept in /flash/postlog.
  std::string messages() const;
  // The tree without the files a run writes whatever its outcome: the
  // post-install log and /rw/CONVERT.
  TreeSnapshot tree() const;
};
