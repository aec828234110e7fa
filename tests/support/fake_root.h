// Test harness: throw-away root directories holding /flash, /ram and /rw,
// running the real installer binary against them, and tree snapshots for
// whole-tree comparisons.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  long peakKiB = 0;  // the program's peak resident memory
};

using EnvChanges = std::vector<std::pair<std::string, std::string>>;

// Runs a program with the given arguments (argv[0] included), environment
// changes ("board" and "arch" are removed unless set here; an empty value
// unsets) and standard input.
RunResult runProgram(const std::vector<std::string>& argv, const EnvChanges& env = {},
                     const std::string& input = {});

// Path -> description of every entry below a directory: "dir MODE",
// "file MODE <contents>", "link <target>".
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot snapshotTree(const std::string& directory);
// Lines "path: description" for a readable comparison of two snapshots.
std::string describeDifferences(const TreeSnapshot& before, const TreeSnapshot& after);

class FakeRoot {
 public:
  FakeRoot();
  ~FakeRoot();
  FakeRoot(const FakeRoot&) = delete;
  FakeRoot& operator=(const FakeRoot&) = delete;

  const std::string& path() const { return path_; }
  // Host path of a path inside the root ("/flash/x" -> ROOT/flash/x).
  std::string host(const std::string& inside) const { return path_ + inside; }

  void write(const std::string& inside, const std::string& contents, unsigned mode = 0644) const;
  std::string read(const std::string& inside) const;
  bool exists(const std::string& inside) const;
  void makeDir(const std::string& inside) const;
  void symlink(const std::string& contents, const std::string& inside) const;

  // installer -r ROOT args...
  RunResult run(const std::vector<std::string>& args, const EnvChanges& env = {},
                const std::string& input = {}) const;

  // installer args... run with this root as "/" of a private mount namespace
  // (the host's /usr and /lib bound in), for behaviour that acts on absolute
  // paths before "-r" is applied. Empty result with status -2 when the
  // machine cannot do it.
  // A wrapper (a command that runs the rest, such as strace) goes before the
  // change of root.
  RunResult runInside(const std::vector<std::string>& args, const EnvChanges& env = {},
                      const std::string& input = {},
                      const std::vector<std::string>& wrapper = {}) const;

  // Snapshot of the root without the directories bound in by runInside.
  TreeSnapshot snapshot() const;

 private:
  std::string path_;
};

std::string installerBinary();
std::string vpkBinary();
std::string sourceDir();
