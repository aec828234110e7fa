/*
 * Runs programs as child processes, with a rebuilt environment and standard streams through
 * temporary files, and makes throw-away roots under /tmp for the installer to run against. A root
 * is used either through the installer's -r option or by chrooting into it inside a private mount
 * namespace; both paths go through runProgram with the sanitizer leak check turned off. Tree
 * snapshots turn a directory into a map from path to description for before-and-after comparisons,
 * and FakeRoot::snapshot drops what runInside binds in from the host.
 */
#include "support/fake_root.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "model/layout.h"

namespace fs = std::filesystem;

namespace {

// Host directories that runInside binds, or recreates as links, inside the root so the chrooted
// installer finds its libraries and /proc; snapshot hides them again.
const char* const kBoundDirs[] = {"usr", "lib", "lib64", "lib32", "bin", "sbin", "proc"};

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Single-quotes text for /bin/sh; an embedded quote closes the string, adds an escaped quote and
// reopens it: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace

// The three paths come from macros defined at compile time.
std::string installerBinary() { return INSTALLER_BINARY; }
std::string vpkBinary() { return VPK_BINARY; }
std::string sourceDir() { return SOURCE_DIR; }

RunResult runProgram(const std::vector<std::string>& argv, const EnvChanges& env,
                     const std::string& input) {
  // The standard streams go through files in a fresh temporary directory instead of pipes, so the
  // parent can wait without draining anything and reads both outputs after the child exits.
  char dirTemplate[] = "/tmp/run-XXXXXX";
  std::string dir = mkdtemp(dirTemplate);
  std::string inPath = dir + "/in", outPath = dir + "/out", errPath = dir + "/err";
  {
    std::ofstream in(inPath, std::ios::binary);
    in << input;
  }
  RunResult result;
  // Everything the child needs is made before the fork: a test that runs a
  // thread beside it (a swapper) may hold the allocator's lock at that
  // moment, and a child that allocates would then wait for ever. The child
  // only opens, duplicates and executes.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // The host's board and arch never reach the program unless env sets them again below.
  variables.erase("board");
  variables.erase("arch");
  // A chrooted program has no /proc, which the leak checker of a sanitizer
  // build needs; leaks are checked by the unit tests instead.
  variables["ASAN_OPTIONS"] = "detect_leaks=0";
  // Changes apply in order, so a later pair for the same name wins.
  for (const auto& [name, value] : env) {
    if (value.empty())
      variables.erase(name);
    else
      variables[name] = value;
  }
  // environment must outlive envp, whose pointers point into its strings until execve.
  std::vector<std::string> environment;
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  // execve takes non-const char pointers; the strings are not written through them.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(args[0], args.data(), envp.data());
    // If execve fails, the child exits with 127, the shell's status for a command that cannot be
    // run.
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  // wait4 also returns the child's resource usage; on Linux ru_maxrss is in kilobytes.
  result.peakKiB = usage.ru_maxrss;
  // A death by signal maps to 128 plus the signal number, as shells report it: SIGKILL (9) gives
  // 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readWhole(outPath);
  result.err = readWhole(errPath);
  fs::remove_all(dir);
  return result;
}

TreeSnapshot snapshotTree(const std::string& directory) {
  TreeSnapshot tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(directory, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Keys are made relative by cutting the directory prefix: "/tmp/root-x/flash/a" under
    // "/tmp/root-x" becomes "/flash/a".
    std::string path = it->path().string().substr(directory.size());
    struct stat st;
    // lstat, not stat, so a symbolic link is recorded as a link instead of as what it points at.
    if (lstat(it->path().c_str(), &st) != 0) continue;
    char mode[16];
    // Only the permission bits, as four octal digits such as "0644".
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
      tree[path] = "link " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      tree[path] = std::string("dir ") + mode;
    } else {
      tree[path] = std::string("file ") + mode + " " + readWhole(it->path().string());
    }
  }
  return tree;
}

std::string describeDifferences(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::string text;
  // File contents can be long, so each description is cut to 80 characters.
  auto shorten = [](const std::string& s) { return s.size() > 80 ? s.substr(0, 80) + "..." : s; };
  // "-" marks a path gone, "~" a changed one as before => after, and "+" a new one; both maps are
  // ordered, so each group comes sorted by path.
  for (const auto& [path, what] : before) {
    auto it = after.find(path);
    if (it == after.end())
      text += "- " + path + ": " + shorten(what) + "\n";
    else if (it->second != what)
      text += "~ " + path + ": " + shorten(what) + " => " + shorten(it->second) + "\n";
  }
  for (const auto& [path, what] : after)
    if (!before.count(path)) text += "+ " + path + ": " + shorten(what) + "\n";
  return text;
}

FakeRoot::FakeRoot() {
  char dirTemplate[] = "/tmp/root-XXXXXX";
  path_ = mkdtemp(dirTemplate);
  // Only /flash, /ram and /rw are made; resetRoot adds /up for the fuzz targets.
  for (const char* dir : {layout::kFlash, layout::kRam, layout::kReadWrite}) makeDir(dir);
}

FakeRoot::~FakeRoot() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void FakeRoot::write(const std::string& inside, const std::string& contents, unsigned mode) const {
  fs::create_directories(fs::path(host(inside)).parent_path());
  {
    std::ofstream out(host(inside), std::ios::binary | std::ios::trunc);
    out << contents;
  }
  // chmod after the stream is closed sets the exact mode, which the umask would otherwise have
  // reduced at creation.
  chmod(host(inside).c_str(), mode);
}

std::string FakeRoot::read(const std::string& inside) const { return readWhole(host(inside)); }

bool FakeRoot::exists(const std::string& inside) const {
  struct stat st;
  // lstat, so a dangling symbolic link still counts as existing.
  return lstat(host(inside).c_str(), &st) == 0;
}

void FakeRoot::makeDir(const std::string& inside) const { fs::create_directories(host(inside)); }

void FakeRoot::symlink(const std::string& contents, const std::string& inside) const {
  fs::create_directories(fs::path(host(inside)).parent_path());
  ::symlink(contents.c_str(), host(inside).c_str());
}

// The leak checker of a sanitizer build reads /proc at exit, which a process
// that changed its root to a fake root no longer has: it is switched off for
// such runs (leaks stay checked in the unit tests).
static EnvChanges withoutLeakCheck(const EnvChanges& env) {
  const char* current = std::getenv("ASAN_OPTIONS");
  // Any options the test process already runs with are kept ahead of detect_leaks=0; the caller's
  // pairs come after, so in runProgram they can replace this entry.
  std::string options = current != nullptr && *current != '\0' ? std::string(current) + ":" : "";
  EnvChanges changed = {{"ASAN_OPTIONS", options + "detect_leaks=0"}};
  changed.insert(changed.end(), env.begin(), env.end());
  return changed;
}

RunResult FakeRoot::run(const std::vector<std::string>& args, const EnvChanges& env,
                        const std::string& input) const {
  // -r makes the installer treat path_ as its root.
  std::vector<std::string> argv = {installerBinary(), "-r", path_};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, withoutLeakCheck(env), input);
}

RunResult FakeRoot::runInside(const std::vector<std::string>& args, const EnvChanges& env,
                              const std::string& input,
                              const std::vector<std::string>& wrapper) const {
  std::string binary = installerBinary();
  std::string binaryDir = fs::path(binary).parent_path().string();
  // Inside unshare -m, making / recursively private keeps the bind mounts below from reaching the
  // host's namespace; set -e stops the script at the first failing step.
  std::string script = "set -e; mount --make-rprivate /; ";
  for (const char* dir : kBoundDirs) {
    // Directories missing on the host are skipped; a symlinked one, such as /lib pointing into
    // usr/lib, is recreated as the same link inside the root and resolves through the bound /usr.
    if (!fs::exists(std::string("/") + dir) || fs::is_symlink(std::string("/") + dir)) {
      if (fs::is_symlink(std::string("/") + dir))
        script += "ln -sfn " + fs::read_symlink(std::string("/") + dir).string() + " " +
                  shellQuote(path_ + "/" + dir) + "; ";
      continue;
    }
    script += "mkdir -p " + shellQuote(path_ + "/" + dir) + "; mount --bind /" + dir + " " +
              shellQuote(path_ + "/" + dir) + "; ";
  }
  // The loader's cache names the library directories beyond its built-in
  // ones (a 32-bit program on a 64-bit host finds its C++ library in
  // /usr/lib32 only through it): bound in, its mount point removed after.
  const std::string cache = "/etc/ld.so.cache";
  // The host cache is bound only when the root has none of its own, over an empty file made as its
  // mount point; madeEtc records whether /etc was made just for that, so only what was added is
  // removed afterwards.
  bool bindCache = fs::exists(cache) && !fs::exists(path_ + cache);
  bool madeEtc = bindCache && !fs::exists(path_ + "/etc");
  if (bindCache)
    script += "mkdir -p " + shellQuote(path_ + "/etc") + "; : > " + shellQuote(path_ + cache) +
              "; mount --bind " + cache + " " + shellQuote(path_ + cache) + "; ";
  // The binary's own directory is bound at the same path inside the root so the binary path passed
  // to chroot stays valid; exec then replaces the shell, so the run's status is the program's.
  script += "mkdir -p " + shellQuote(path_ + binaryDir) + "; mount --bind " + shellQuote(binaryDir) +
            " " + shellQuote(path_ + binaryDir) + "; exec";
  for (const std::string& word : wrapper) script += " " + shellQuote(word);
  script += " chroot " + shellQuote(path_) + " " + shellQuote(binary);
  for (const std::string& arg : args) script += " " + shellQuote(arg);
  RunResult result =
      runProgram({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, withoutLeakCheck(env), input);
  std::error_code ec;
  // The mount namespace ends with its processes, so only the empty mount points made above remain
  // to remove.
  if (bindCache) fs::remove(path_ + cache, ec);
  if (madeEtc) fs::remove(path_ + "/etc", ec);
  return result;
}

TreeSnapshot FakeRoot::snapshot() const {
  TreeSnapshot tree = snapshotTree(path_);
  std::string binaryDir = fs::path(installerBinary()).parent_path().string();
  // Erasing through the returned iterator keeps the walk valid while entries are dropped.
  for (auto it = tree.begin(); it != tree.end();) {
    const std::string& p = it->first;
    bool bound = false;
    for (const char* dir : kBoundDirs) {
      std::string top = std::string("/") + dir;
      // rfind(prefix, 0) == 0 is a prefix test: "/usr/lib" matches "/usr", but "/usrx" does not.
      if (p == top || p.rfind(top + "/", 0) == 0) bound = true;
    }
    // mkdir -p made every parent of the binary's directory, so its whole first component is
    // hidden: "/home" for "/home/u/build".
    std::string firstComponent = binaryDir.substr(0, binaryDir.find('/', 1));
    if (p == firstComponent || p.rfind(firstComponent + "/", 0) == 0) bound = true;
    it = bound ? tree.erase(it) : std::next(it);
  }
  return tree;
}
