/*
 * Runs the built updater against a fake root with proxy and certificate variables cleared. It also
 * keeps a repository folder in a test web server's document tree, with its index made by the vpk
 * binary. Each index run moves the index's modification time forward, so the server's validators
 * differ between indexes.
 */
#include "support/updater_run.h"

#include <chrono>
#include <filesystem>

#include "support/scratch.h"

std::string updaterBinary() {
#ifdef UPDATER_BINARY
  return UPDATER_BINARY;
#else
  return {};
#endif
}

RunResult runUpdaterIn(const FakeRoot& root, const std::vector<std::string>& args, EnvChanges env,
                       unsigned killAfter) {
  EnvChanges all;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                           "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"})
    all.emplace_back(name, "");
  // The caller's changes come after the cleared names in the list.
  all.insert(all.end(), env.begin(), env.end());
  std::vector<std::string> argv = {updaterBinary(), "-r", root.path()};
  // With a limit, the command becomes timeout -s KILL N updater ..., so an overrun ends with
  // SIGKILL.
  if (killAfter > 0) argv.insert(argv.begin(), {"/usr/bin/timeout", "-s", "KILL", std::to_string(killAfter)});
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, all);
}

TestRepository::TestRepository(const WebServer& server, const std::string& name) : server_(server), name_(name) {
  std::filesystem::create_directories(path());
}

std::string TestRepository::url(const std::string& prefix) const { return server_.url(prefix + name_ + "/"); }

std::string TestRepository::path(const std::string& file) const {
  // An empty file name gives the folder itself, with no trailing slash.
  return server_.www() + "/" + name_ + (file.empty() ? "" : "/" + file);
}

void TestRepository::add(const std::string& fileName, const std::string& bytes) const {
  writeFile(path(fileName), bytes);
}

RunResult TestRepository::index(uint32_t serial, const std::vector<std::string>& more) const {
  std::vector<std::string> argv = {vpkBinary(), "index", path(), "--serial", std::to_string(serial)};
  argv.insert(argv.end(), more.begin(), more.end());
  RunResult result = runProgram(argv, {{"SOURCE_DATE_EPOCH", "1700000000"}});
  // A web server's validators change with the file's time (to the second)
  // or size: each new index of a test gets a time of its own.
  static int64_t step = 0;
  std::error_code ec;
  // Errors are dropped, for example when vpk index wrote no INDEX.
  std::filesystem::last_write_time(path("INDEX"), std::filesystem::file_time_type::clock::now() +
                                                      std::chrono::seconds(++step), ec);
  return result;
}
