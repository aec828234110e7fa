// Running the updater against a throw-away root, and repositories for it:
// folders of package files in a web server's www with an index made by the
// real vpk index.
#pragma once

#include <string>
#include <vector>

#include "support/fake_root.h"
#include "support/web_server.h"

// The updater program of this build (empty where it is not built).
std::string updaterBinary();

// updater -r ROOT args..., with the proxy and certificate variables of the
// environment unset unless env sets them; killed (status 137) when it runs
// for longer than killAfter seconds (0: no limit).
RunResult runUpdaterIn(const FakeRoot& root, const std::vector<std::string>& args, EnvChanges env = {},
                       unsigned killAfter = 0);

class TestRepository {
 public:
  // The folder www/name of the server.
  TestRepository(const WebServer& server, const std::string& name);
  std::string url(const std::string& prefix = "/") const;  // prefix: "/", "/slow/", ...
  std::string path(const std::string& file = {}) const;
  void add(const std::string& fileName, const std::string& bytes) const;
  // vpk index with the date fixed; more: further arguments (--key ...).
  RunResult index(uint32_t serial, const std::vector<std::string>& more = {}) const;

 private:
  const WebServer& server_;
  std::string name_;
};
