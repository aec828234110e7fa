// The updater against a real web server (nginx on 127.0.0.1) serving
// repositories made with vpk index: what it plans, that the upgrade run then
// takes exactly that (vpk plan and the installer on the same root), how it
// downloads, and one line and one status per failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "model/layout.h"
#include "model/version.h"
#include "package/format.h"
#include "package/index.h"
#include "platform/crypto.h"
#include "support/install_root.h"
#include "support/packages.h"
#include "support/scratch.h"
#include "support/updater_run.h"
#include "support/web_server.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t v(unsigned major, unsigned minor) { return makeVersion(major, minor, 'f', 0); }

struct Pkg {
  std::string name;
  uint32_t version;
  std::vector<DependencyRecord> depends = {};
  std::vector<DependencyRecord> provides = {};
  std::vector<DependencyRecord> conflicts = {};
  const char* architecture = nullptr;
  std::vector<Pkg> members = {};  // not empty: an image-only bundle of these
};

vpk::PackageRecipe recipeOf(const Pkg& p) {
  vpk::PackageRecipe r = packageRecipe(p.name, p.version, {{"bin/" + p.name, p.name + " " + versionText(p.version)}});
  if (!p.depends.empty()) r.depends = p.depends;
  if (!p.provides.empty()) r.provides = p.provides;
  if (!p.conflicts.empty()) r.conflicts = p.conflicts;
  if (p.architecture != nullptr) r.architecture = p.architecture;
  return r;
}

std::string fileNameOf(const Pkg& p) { return p.name + "-" + versionText(p.version) + ".vpk"; }

std::string fileOf(const Pkg& p) {
  if (p.members.empty()) return packageFile(recipeOf(p));
  vpk::PackageRecipe header = packageRecipe(p.name, p.version);
  header.bundleHeader = true;
  header.bulkData = "";
  std::vector<vpk::PackageRecipe> members;
  for (const Pkg& m : p.members) members.push_back(recipeOf(m));
  return bundleFile(header, std::nullopt, members);
}

// The free space a plan reports depends on the machine.
std::string masked(const std::string& out) {
  return std::regex_replace(out, std::regex("[0-9]+ kB free"), "N kB free");
}

// The lines of a terminal's output that start with prefix, as the terminal
// shows them: progress lines overwritten, cursor controls left out.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(std::regex_replace(text, std::regex("\x1b\\[\\?25[hl]"), ""));
  for (std::string line; std::getline(in, line);) {
    line = line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1);
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> packageFilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Updater : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new WebServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(updaterBinary().empty());
    ASSERT_EQ(server_->problem(), "");
  }
  static const WebServer& server() { return *server_; }

  // A root with the packages installed, and a repository of the name with
  // the files and an index.
  static void prepare(const InstallRoot& root, const std::vector<Pkg>& installed) {
    for (const Pkg& p : installed) {
      RunResult r = root.install(fileOf(p), {"-q"});
      ASSERT_EQ(r.status, 0) << p.name << r.out;
    }
  }
  static void publish(const TestRepository& repo, const std::vector<Pkg>& files, uint32_t serial = 1) {
    for (const Pkg& p : files) repo.add(fileNameOf(p), fileOf(p));
    RunResult r = repo.index(serial);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static std::string header(const TestRepository& repo, uint32_t serial = 1, bool unchanged = false) {
    return "index: serial " + std::to_string(serial) + " of 2023-11-14 22:13:20 UTC from " + repo.url() +
           (unchanged ? " (unchanged)" : "") + "\n";
  }

 private:
  static WebServer* server_;
};

WebServer* Updater::server_ = nullptr;

struct Scenario {
  const char* what;
  std::vector<Pkg> installed;
  std::vector<Pkg> repository;
  std::vector<std::string> named;
  int checkStatus;
  std::string plan;                       // check's lines after the index line
  std::vector<std::string> installs;      // the upgrade run's "installed" lines
  std::string afterwards = "up to date: nothing to download\n";  // check's lines after the run
};

// check, download, vpk plan and the upgrade run on one root: the run takes
// exactly what check announced, and check then finds nothing more to do.
void runScenario(const Scenario& s, const TestRepository& repo, const std::string& header) {
  SCOPED_TRACE(s.what);
  InstallRoot root;
  for (const Pkg& p : s.installed) ASSERT_EQ(root.install(fileOf(p), {"-q"}).status, 0) << p.name;
  for (const Pkg& p : s.repository) repo.add(fileNameOf(p), fileOf(p));
  ASSERT_EQ(repo.index(1).status, 0);

  std::vector<std::string> args = {"--repository", repo.url(), "check"};
  args.insert(args.end(), s.named.begin(), s.named.end());
  RunResult check = runUpdaterIn(root, args);
  EXPECT_EQ(check.status, s.checkStatus) << check.out << check.err;
  EXPECT_EQ(masked(check.out), header + s.plan);

  args[2] = "download";
  RunResult download = runUpdaterIn(root, args);
  EXPECT_EQ(download.status, 0) << download.out;
  std::vector<std::string> expectedFiles;
  std::smatch m;
  std::istringstream lines(check.out);
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, m, std::regex("^(install|upgrade) .*: ([^ ,]+\\.vpk), "))) expectedFiles.push_back(m[2]);
  std::sort(expectedFiles.begin(), expectedFiles.end());
  EXPECT_EQ(packageFilesIn(root.host(layout::kDownloadDirectory)), expectedFiles);

  RunResult plan = runProgram({vpkBinary(), "plan", root.path()});
  EXPECT_EQ(plan.status, 0) << plan.out;
  RunResult upgrade = root.run({});
  EXPECT_EQ(upgrade.status, 0) << upgrade.out;
  EXPECT_EQ(linesStarting(upgrade.out, "installed "), s.installs) << upgrade.out;

  RunResult after = runUpdaterIn(root, {"--repository", repo.url(), "check"});
  EXPECT_EQ(masked(after.out), header.substr(0, header.size() - 1) + " (unchanged)\n" + s.afterwards);
}

TEST_F(Updater, PlansWhatTheUpgradeRunThenInstalls) {
  const Pkg system{"system", v(7, 0)};
  const DependencyRecord needsSystem{"system", v(7, 0), 0, 0};
  const Scenario scenarios[] = {
      {"up to date",
       {system, {"kite", v(1, 1), {needsSystem}}},
       {{"kite", v(1, 1), {needsSystem}}, {"kite", v(1, 0), {needsSystem}}},
       {},
       0,
       "up to date: nothing to download\n",
       {}},
      {"an upgrade that brings a new dependency",
       {system, {"kite", v(1, 1), {needsSystem}}},
       {{"kite", v(1, 2), {needsSystem, {"wind", 0, 0, 0}}}, {"wind", v(1, 0), {needsSystem}}},
       {},
       100,
       "install wind-1.0: wind-1.0.vpk, 1 kB, needed by kite-1.2\n"
       "upgrade kite-1.1 to kite-1.2: kite-1.2.vpk, 1 kB\n"
       "2 files, 1 kB to fetch; N kB free in /rw/pckg/.download/ after the download\n",
       {"installed wind-1.0", "installed kite-1.2"}},
      {"a named package with what it needs, through provides",
       {system},
       {{"gust", v(1, 0), {{"sail", v(1, 0), 0, 0}}}, {"sails", v(2, 0), {}, {{"sail", v(1, 5), v(1, 5), 0}}},
        {"kite", v(1, 1)}},
       {"gust"},
       100,
       "install sails-2.0: sails-2.0.vpk, 1 kB, needed by gust-1.0\n"
       "install gust-1.0: gust-1.0.vpk, 1 kB, named\n"
       "2 files, 1 kB to fetch; N kB free in /rw/pckg/.download/ after the download\n",
       {"installed sails-2.0", "installed gust-1.0"}},
      {"a bundle with its members",
       {system, {"fleet", v(7, 1), {}, {}, {}, nullptr, {{"wind", v(7, 1), {needsSystem}}}}},
       {{"fleet", v(7, 2), {}, {}, {}, nullptr, {{"wind", v(7, 2), {needsSystem}}, {"sail", v(7, 2)}}},
        {"fleet", v(7, 1), {}, {}, {}, nullptr, {{"wind", v(7, 1), {needsSystem}}}}},
       {},
       100,
       "upgrade fleet-7.1 to fleet-7.2: fleet-7.2.vpk, 1 kB\n"
       "1 file, 1 kB to fetch; N kB free in /rw/pckg/.download/ after the download\n",
       {"installed fleet-7.2"}},
  };
  int n = 0;
  for (const Scenario& s : scenarios) {
    TestRepository repo(server(), "plans" + std::to_string(n++));
    runScenario(s, repo, header(repo));
  }
}

// Repositories whose newest files the upgrade run would refuse: the plan
// leaves them, says why, and the run takes all the rest.
TEST_F(Updater, NeverPlansWhatTheUpgradeRunRefuses) {
  const Pkg system{"system", v(7, 0)};
  const DependencyRecord needsSystem{"system", v(7, 0), 0, 0};
  const Pkg kite{"kite", v(1, 1), {needsSystem}};
  const Scenario scenarios[] = {
      {"the newest needs what no package provides",
       {system, kite},
       {{"kite", v(1, 3), {{"storm", 0, 0, 0}}}, {"kite", v(1, 2), {needsSystem}}},
       {},
       100,
       "upgrade kite-1.1 to kite-1.2: kite-1.2.vpk, 1 kB\n"
       "1 file, 1 kB to fetch; N kB free in /rw/pckg/.download/ after the download\n",
       {"installed kite-1.2"},
       "keep kite-1.2: kite-1.3 waits: can not install kite-1.3: storm is not installed, but is required\n"
       "up to date: nothing to download\n"},
      {"made for another machine", {system, kite}, {{"kite", v(1, 2), {needsSystem}, {}, {}, "mipsbe"}}, {}, 0,
       "up to date: nothing to download\n", {}},
      {"only older versions", {system, kite}, {{"kite", v(1, 0), {needsSystem}}}, {}, 0,
       "up to date: nothing to download\n", {}},
      {"it conflicts with an installed package",
       {system, kite, {"anchor", v(1, 0)}},
       {{"kite", v(1, 2), {needsSystem}, {}, {{"anchor", 0, 0, 0}}}},
       {},
       0,
       "keep kite-1.1: kite-1.2 waits: the run would leave anchor-1.0 disabled\n"
       "up to date: nothing to download\n",
       {},
       "keep kite-1.1: kite-1.2 waits: the run would leave anchor-1.0 disabled\n"
       "up to date: nothing to download\n"},
      {"it breaks an installed package",
       {system, {"lib", v(1, 5)}, {"app", v(1, 0), {{"lib", 0, v(1, 9), 0}}}},
       {{"lib", v(2, 0)}},
       {},
       0,
       "keep lib-1.5: lib-2.0 waits: the run would uninstall app-1.0\n"
       "up to date: nothing to download\n",
       {},
       "keep lib-1.5: lib-2.0 waits: the run would uninstall app-1.0\n"
       "up to date: nothing to download\n"},
      {"a chain of new versions takes two rounds",
       {system, {"lib", v(1, 0), {needsSystem}}, {"app", v(1, 0), {{"lib", 0, 0, 0}}}},
       {{"system", v(7, 1)}, {"lib", v(2, 0), {needsSystem}}, {"app", v(2, 0), {{"lib", v(2, 0), 0, 0}}}},
       {},
       100,
       "upgrade system-7.0 to system-7.1: system-7.1.vpk, 1 kB\n"
       "upgrade lib-1.0 to lib-2.0: lib-2.0.vpk, 1 kB\n"
       "keep app-1.0: app-2.0 waits: app-2.0 needs lib-2.0, which the run may install after it: it follows "
       "in a later round\n"
       "2 files, 1 kB to fetch; N kB free in /rw/pckg/.download/ after the download\n",
       {"installed system-7.1", "installed lib-2.0"},
       "upgrade app-1.0 to app-2.0: app-2.0.vpk, 1 kB\n"
       "1 file, 1 kB to fetch; N kB free in /rw/pckg/.download/ after the download\n"},
  };
  int n = 0;
  for (const Scenario& s : scenarios) {
    TestRepository repo(server(), "refuses" + std::to_string(n++));
    runScenario(s, repo, header(repo));
  }
}

// The upgrade run orders the download folder's files itself, starting from
// the order the folder lists them in: every order of a plan installs, while
// the chain the plan held back fails in some.
TEST_F(Updater, PlanInstallsWhateverOrderTheFolderListsItIn) {
  const DependencyRecord needsSystem{"system", v(7, 0), 0, 0};
  InstallRoot root;
  prepare(root, {{"system", v(7, 0)}, {"lib", v(1, 0), {needsSystem}}, {"app", v(1, 0), {{"lib", 0, 0, 0}}},
                 {"kite", v(1, 0), {needsSystem}}});
  TestRepository repo(server(), "orders");
  const std::vector<Pkg> files = {{"system", v(7, 1)}, {"lib", v(2, 0), {needsSystem}},
                                  {"app", v(2, 0), {{"lib", v(2, 0), 0, 0}}},
                                  {"kite", v(1, 1), {{"system", v(7, 1), 0, 0}}}};
  publish(repo, files);
  RunResult download = runUpdaterIn(root, {"--repository", repo.url(), "download"});
  ASSERT_EQ(download.status, 0) << download.out;
  std::vector<std::string> planned = packageFilesIn(root.host(layout::kDownloadDirectory));
  ASSERT_EQ(planned, (std::vector<std::string>{"kite-1.1.vpk", "lib-2.0.vpk", "system-7.1.vpk"}));

  // A tmpfs lists a folder in the reverse order of creation.
  const std::string folder = root.host(layout::kDownloadDirectory);
  auto planIn = [&](std::vector<std::string> order) {
    TmpfsMount mount(folder, "4m");
    EXPECT_TRUE(mount.mounted());
    for (auto it = order.rbegin(); it != order.rend(); ++it) writeFile(folder + "/" + *it, readFile(repo.path(*it)));
    return runProgram({vpkBinary(), "plan", root.path()}).status;
  };
  std::sort(planned.begin(), planned.end());
  do {
    EXPECT_EQ(planIn(planned), 0) << testing::PrintToString(planned);
  } while (std::next_permutation(planned.begin(), planned.end()));

  std::vector<std::string> chain = {"app-2.0.vpk", "lib-2.0.vpk", "system-7.1.vpk"};
  int failing = 0;
  std::sort(chain.begin(), chain.end());
  do failing += planIn(chain) != 0;
  while (std::next_permutation(chain.begin(), chain.end()));
  EXPECT_GT(failing, 0) << "the held-back chain fails in some order";
}

// The updater and vpk plan ask the run's own decisions, so a refusal reads
// the same in both: what check says after "waits: " or "cannot plan NAME: ",
// vpk plan says of the same file.
TEST_F(Updater, GivesTheReasonVpkPlanGives) {
  const Pkg system{"system", v(7, 0)};
  struct Case {
    const char* what;
    std::vector<Pkg> installed;
    Pkg file;
    std::vector<std::string> named;
    std::string reason;
  };
  const Case cases[] = {
      {"an upgrade that needs what nothing provides",
       {system, {"kite", v(1, 1)}},
       {"kite", v(1, 3), {{"storm", 0, 0, 0}}},
       {},
       "can not install kite-1.3: storm is not installed, but is required"},
      {"a bundle whose member needs a later member",
       {system},
       {"yard", v(1, 0), {}, {}, {}, nullptr, {{"crane", v(1, 0), {{"dock", 0, 0, 0}}}, {"dock", v(1, 0)}}},
       {"yard"},
       "can not install crane-1.0: dock is not installed, but is required"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallRoot root;
    prepare(root, c.installed);
    TestRepository repo(server(), "reason" + std::to_string(n++));
    publish(repo, {c.file});
    std::vector<std::string> args = {"--repository", repo.url(), "check"};
    args.insert(args.end(), c.named.begin(), c.named.end());
    RunResult check = runUpdaterIn(root, args);
    std::smatch said;
    const std::string out = check.out + check.err;
    ASSERT_TRUE(std::regex_search(out, said, std::regex("(waits|cannot plan [a-z]+): ([^\n(]*[^ \n(])")))
        << out;
    EXPECT_EQ(said[2].str(), c.reason) << out;
    RunResult plan = runProgram({vpkBinary(), "plan", root.path(), repo.path(fileNameOf(c.file))});
    EXPECT_EQ(plan.status, 1) << plan.out << plan.err;
    EXPECT_NE(plan.out.find("ERROR: " + c.reason + "\n"), std::string::npos) << plan.out;
  }
}

TEST_F(Updater, ConditionalCheckIsOneRequestWithoutBody) {
  InstallRoot root;
  TestRepository repo(server(), "conditional");
  publish(repo, {{"kite", v(1, 0)}});
  RunResult first = runUpdaterIn(root, {"--repository", repo.url(), "check"});
  ASSERT_EQ(first.status, 0) << first.out;
  server().clearAccessLog();
  RunResult second = runUpdaterIn(root, {"--repository", repo.url(), "check"});
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.out, header(repo, 1, true) + "up to date: nothing to download\n");
  std::string log = server().accessLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(log.substr(0, log.find(" range=")), "GET /conditional/INDEX 304 0") << log;
}

TEST_F(Updater, OneLineAndOneStatusPerFailure) {
  WebServer secure(true);
  ASSERT_EQ(secure.problem(), "");
  SilentServer silent;
  for (const WebServer* s : {&server(), static_cast<const WebServer*>(&secure)}) {
    TestRepository repo(*s, "fetch");
    publish(repo, {{"kite", v(1, 0)}});
  }
  const std::string down = "http://127.0.0.1:" + std::to_string(closedPort()) + "/fetch/";
  const std::string quiet = "http://127.0.0.1:" + std::to_string(silent.port()) + "/fetch/";
  const std::string tls = secure.url("/fetch/");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    EnvChanges env;
    int status;
    std::string out;  // the whole output, or its start when it ends in "..."
  };
  const Case cases[] = {
      {"404", {"--repository", server().url("/nothing/")}, {}, 6,
       "ERROR: HTTP status 404: " + server().url("/nothing/INDEX") + "\n"},
      {"500", {"--repository", server().url("/broken/fetch/")}, {}, 6,
       "ERROR: HTTP status 500: " + server().url("/broken/fetch/INDEX") + "\n"},
      {"server down", {"--repository", down}, {}, 3, "ERROR: no connection: " + down + "INDEX: ..."},
      {"no answer", {"--repository", quiet, "--timeout", "1"}, {}, 7,
       "ERROR: timeout: " + quiet + "INDEX: nothing came for 1 seconds\n"},
      {"name not resolved", {"--repository", "http://repository.invalid/fetch/"}, {}, 4,
       "ERROR: name not resolved: http://repository.invalid/fetch/INDEX: ..."},
      {"certificate refused", {"--repository", tls}, {}, 5, "ERROR: certificate refused: " + tls + "INDEX: ..."},
      {"certificate of the test's authority", {"--repository", tls, "--ca-file", secure.caFile()}, {}, 0,
       "index: serial 1 of 2023-11-14 22:13:20 UTC from " + tls + "\nup to date: nothing to download\n"},
      {"a redirect", {"--repository", server().url("/moved/fetch/")}, {}, 0,
       "index: serial 1 of 2023-11-14 22:13:20 UTC from " + server().url("/moved/fetch/") +
           "\nup to date: nothing to download\n"},
      {"through the proxy of the environment", {"--repository", "http://repository.invalid/fetch/"},
       {{"http_proxy", server().url("")}}, 0,
       "index: serial 1 of 2023-11-14 22:13:20 UTC from http://repository.invalid/fetch/\n"
       "up to date: nothing to download\n"},
      {"not a repository URL", {"--repository", "ftp://127.0.0.1/fetch/"}, {}, 2,
       "ERROR: not a repository URL (http:// or https://): ftp://127.0.0.1/fetch/\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallRoot root;
    std::vector<std::string> args = c.args;
    args.push_back("check");
    RunResult r = runUpdaterIn(root, args, c.env);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.out.size() > 3 && c.out.substr(c.out.size() - 3) == "...") {
      std::string start = c.out.substr(0, c.out.size() - 3);
      EXPECT_EQ(r.out.substr(0, start.size()), start) << r.out;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(root.exists(layout::kKeptIndex), c.status == 0);
  }
}

TEST_F(Updater, RefusesForeignAndReplayedIndexesAndKeepsTheOldOne) {
  InstallRoot root;
  TestRepository repo(server(), "rollback");
  publish(repo, {{"kite", v(1, 0)}}, 5);
  ASSERT_EQ(runUpdaterIn(root, {"--repository", repo.url(), "check"}).status, 0);
  const std::string kept = root.read(layout::kKeptIndex);

  ScratchDir keys;
  ASSERT_EQ(runProgram({vpkBinary(), "keygen", keys / "stranger"}).status, 0);
  const std::string url = repo.url() + "INDEX";
  struct Case {
    const char* what;
    uint32_t serial;
    std::vector<std::string> more;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"signed by a key the device does not trust", 6, {"--key", keys / "stranger.key"}, 8,
       "ERROR: index refused: " + url + ": its signature is not valid\n"},
      {"an older index replayed", 4, {}, 9,
       "ERROR: stale index: " + url + ": serial 4 is older than the last accepted 5\n"},
  };
  // nginx's validators come from the file's time and size: each index served
  // here gets a time of its own, so that none passes for the one before.
  int stamp = 0;
  auto restamp = [&stamp](const std::string& path) {
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::hours(++stamp));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string index = repo.path("INDEX");
    fs::remove(index);
    ASSERT_EQ(repo.index(c.serial, c.more).status, 0);
    restamp(index);
    RunResult r = runUpdaterIn(root, {"--repository", repo.url(), "check"});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(root.read(layout::kKeptIndex), kept) << "the old index is kept";
    EXPECT_FALSE(root.exists(layout::kFetchedIndex));
  }
  // A damaged copy of the good index is refused too; the good one again is
  // accepted.
  std::string damaged = kept;
  damaged[damaged.size() / 2] ^= 1;
  writeFile(repo.path("INDEX"), damaged);
  restamp(repo.path("INDEX"));
  RunResult r = runUpdaterIn(root, {"--repository", repo.url(), "check"});
  EXPECT_EQ(r.status, 8) << r.out;
  writeFile(repo.path("INDEX"), kept);
  restamp(repo.path("INDEX"));
  EXPECT_EQ(runUpdaterIn(root, {"--repository", repo.url(), "check"}).status, 0);
}

// A package of incompressible bytes, so that its file is as large as them.
std::string bigPackage(const std::string& name, size_t size) {
  std::string data(size, '\0');
  uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return packageFile(packageRecipe(name, v(1, 0), {{"share/" + name, data}}));
}

TEST_F(Updater, ResumesACutDownloadWithoutFetchingTheBytesAgain) {
  InstallRoot root;
  TestRepository repo(server(), "resume");
  const std::string file = bigPackage("big", 320 << 10);
  repo.add("big-1.0.vpk", file);
  ASSERT_EQ(repo.index(1).status, 0);
  const std::string folder = root.host(layout::kDownloadDirectory);

  // Through /slow/ (64 KiB a second), killed once a part of the file is in.
  pid_t pid = fork();
  ASSERT_GE(pid, 0) << "fork";  // kill(-1) would be every process
  if (pid == 0) {
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY", "no_proxy"}) unsetenv(name);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(updaterBinary().c_str(), "updater", "-r", root.path().c_str(), "--repository",
          repo.url("/slow/").c_str(), "download", "big", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string part;
  for (int i = 0; i < 1000 && part.empty(); ++i) {
    for (const std::string& name : packageFilesIn(folder))
      if (name.size() > 5 && name.substr(name.size() - 5) == ".part" && fs::file_size(folder + "/" + name) >= (64u << 10))
        part = name;
    if (part.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_FALSE(part.empty()) << "no part of the file arrived";
  EXPECT_EQ(packageFilesIn(folder), std::vector<std::string>{part}) << "only the part, under its dot name";
  const uint64_t had = fs::file_size(folder + "/" + part);
  ASSERT_LT(had, file.size());

  server().clearAccessLog();
  RunResult resumed = runUpdaterIn(root, {"--repository", repo.url(), "download", "big"});
  EXPECT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_NE(resumed.out.find("install big-1.0: big-1.0.vpk, " + std::to_string((file.size() + 1023) / 1024) +
                             " kB, " + std::to_string((had + 1023) / 1024) +
                             " kB of it downloaded, named\n"),
            std::string::npos)
      << resumed.out;
  EXPECT_EQ(packageFilesIn(folder), std::vector<std::string>{"big-1.0.vpk"});
  EXPECT_EQ(readFile(folder + "/big-1.0.vpk"), file);
  std::string fetched = "GET /resume/big-1.0.vpk 206 " + std::to_string(file.size() - had) + " range=bytes=" +
                        std::to_string(had) + "-";
  EXPECT_NE(server().accessLog().find(fetched), std::string::npos) << server().accessLog();
}

TEST_F(Updater, RefusesAFileChangedAfterTheIndexAndLeavesNothingUnderItsName) {
  InstallRoot root;
  TestRepository repo(server(), "changed");
  const std::string original = packageFile(recipeOf({"kite", v(1, 0)}));
  repo.add("kite-1.0.vpk", original);
  ASSERT_EQ(repo.index(1).status, 0);
  const std::string url = repo.url() + "kite-1.0.vpk";
  std::string sameSize = original;
  sameSize[sameSize.size() - 1] ^= 1;
  struct Case {
    const char* what;
    std::string served;
    std::string out;
  };
  const Case cases[] = {
      {"same size, other bytes", sameSize, "ERROR: checksum mismatch: " + url + ": its SHA-256 is not the index's\n"},
      {"longer", original + "more", "ERROR: checksum mismatch: " + url + ": more than the " +
                                        std::to_string(original.size()) + " bytes the index says\n"},
      {"shorter", original.substr(0, 100),
       "ERROR: checksum mismatch: " + url + ": 100 bytes, the index says " + std::to_string(original.size()) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    repo.add("kite-1.0.vpk", c.served);
    RunResult r = runUpdaterIn(root, {"--repository", repo.url(), "-q", "download", "kite"});
    EXPECT_EQ(r.status, 10) << r.out;
    RunResult loud = runUpdaterIn(root, {"--repository", repo.url(), "download", "kite"});
    EXPECT_EQ(loud.status, 10);
    EXPECT_EQ(linesStarting(loud.out, "ERROR: "), std::vector<std::string>{c.out.substr(0, c.out.size() - 1)});
    EXPECT_EQ(packageFilesIn(root.host(layout::kDownloadDirectory)), std::vector<std::string>{});
  }
}

TEST_F(Updater, ChecksTheRoomBeforeDownloading) {
  InstallRoot root;
  TmpfsMount small(root.host(layout::kDownloadDirectory), "128k");
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs mount here";
  TestRepository repo(server(), "room");
  repo.add("big-1.0.vpk", bigPackage("big", 200 << 10));
  ASSERT_EQ(repo.index(1).status, 0);
  server().clearAccessLog();
  RunResult r = runUpdaterIn(root, {"--repository", repo.url(), "download", "big"});
  EXPECT_EQ(r.status, 28) << r.out;
  EXPECT_NE(r.out.find("ERROR: no room: /rw/pckg/.download/ needs 201 kB more, 128 kB are free\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(packageFilesIn(root.host(layout::kDownloadDirectory)), std::vector<std::string>{});
  EXPECT_EQ(server().accessLog().find("big-1.0.vpk"), std::string::npos) << "nothing fetched";
}

TEST_F(Updater, SettingsFileAndDownloadFolderHousekeeping) {
  InstallRoot root;
  TestRepository repo(server(), "settings");
  publish(repo, {{"kite", v(1, 1)}});
  root.write(layout::kUpdaterConfig, "# the fleet's repository\nrepository " + repo.url() + "\ntimeout 5\n");
  // Leftovers: a stale package file, a stale part, the IGNORE marker and a
  // folder, of which the download keeps the last two.
  root.write(std::string(layout::kDownloadDirectory) + "old-0.9.vpk", "stale");
  root.write(std::string(layout::kDownloadDirectory) + layout::downloadPartName(std::string(64, 'a')), "stale");
  root.write(layout::kIgnoreMarker, "");
  root.makeDir(std::string(layout::kDownloadDirectory) + "folder.vpk");
  RunResult r = runUpdaterIn(root, {"download", "kite"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(masked(r.out), header(repo) +
                       "install kite-1.1: kite-1.1.vpk, 1 kB, named\n"
                       "1 file, 1 kB to fetch; N kB free in /rw/pckg/.download/ after the download\n"
                       "WARNING: /rw/pckg/.download/IGNORE exists: the upgrade run passes the download folder over\n"
                       "downloaded kite-1.1.vpk (1 kB)\n"
                       "removed old-0.9.vpk: not in the plan\n"
                       "the download folder holds the plan: the next upgrade run installs it\n");
  EXPECT_EQ(packageFilesIn(root.host(layout::kDownloadDirectory)),
            (std::vector<std::string>{"IGNORE", "folder.vpk", "kite-1.1.vpk"}));

  root.write(layout::kUpdaterConfig, "repository " + repo.url() + "\nmirror elsewhere\n");
  RunResult bad = runUpdaterIn(root, {"check"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "ERROR: /flash/etc/updater.conf: line 2: unknown setting mirror\n");
  RunResult usage = runUpdaterIn(root, {"fetch"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err.substr(0, 15), "usage: updater ");
}

// Anything but a regular file of the updater's own at a part's name is
// removed, and the file fetched afresh: the updater never waits on it nor
// writes through it.
TEST_F(Updater, DownloadFolderTakesOnlyPartsOfItsOwn) {
  TestRepository repo(server(), "foreign");
  const std::string file = packageFile(recipeOf({"kite", v(1, 1)}));
  repo.add("kite-1.1.vpk", file);
  ASSERT_EQ(repo.index(1).status, 0);
  uint8_t digest[kSha256Size];
  platform::SHA256 sha;
  sha.feed(file.data(), file.size());
  sha.finish(digest);
  const std::string partName = layout::downloadPartName(sha256Hex(digest));
  const std::string part = std::string(layout::kDownloadDirectory) + partName;
  const std::string victim = "/rw/keep/victim";
  struct Case {
    const char* what;
    void (*make)(const FakeRoot& root, const std::string& part, const std::string& victim);
  };
  const Case cases[] = {
      {"a FIFO", [](const FakeRoot& root, const std::string& part, const std::string&) {
         ASSERT_EQ(mkfifo(root.host(part).c_str(), 0666), 0);
       }},
      {"a symbolic link", [](const FakeRoot& root, const std::string& part, const std::string& victim) {
         root.symlink(victim, part);
       }},
      // With a server that honours ranges, the rest would go on its end.
      {"a hard link", [](const FakeRoot& root, const std::string& part, const std::string& victim) {
         ASSERT_EQ(link(root.host(victim).c_str(), root.host(part).c_str()), 0);
       }},
      {"a folder", [](const FakeRoot& root, const std::string& part, const std::string&) {
         root.makeDir(part + "/inner");
         root.write(part + "/inner/file", "x");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallRoot root;
    root.write(victim, "victim");
    root.makeDir(layout::kDownloadDirectory);
    c.make(root, part, victim);
    RunResult r = runUpdaterIn(root, {"--repository", repo.url(), "download", "kite"}, {}, 10);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("removed " + partName + ": not a regular file of the updater's own\n"
                         "downloaded kite-1.1.vpk (1 kB)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(packageFilesIn(root.host(layout::kDownloadDirectory)), std::vector<std::string>{"kite-1.1.vpk"});
    EXPECT_TRUE(readFile(root.host(std::string(layout::kDownloadDirectory) + "kite-1.1.vpk")) == file);
    EXPECT_TRUE(root.read(victim) == "victim") << "written through the link";
  }
}

// A server that sends too little: the run ends soon after the timeout with
// status 7, however the bytes came before.
TEST_F(Updater, GivesUpOnASlowServerSoonAfterItsTimeout) {
  struct Case {
    const char* what;
    Pace pace;
    std::string settings;
    int status;
    std::string error;  // after "ERROR: " and the URL
  };
  const Case cases[] = {
      {"a stall after a burst", {64 << 10, 0, 1000, 0}, "", 7, ": nothing came for 1 seconds"},
      {"a drip of 2 bytes a second", {0, 1, 500, 0}, "", 7, ": less than 1024 bytes a second for 1 seconds"},
      {"a drip with min-rate 0, which it lets through", {0, 1, 250, 6}, "min-rate 0\n", 8,
       ": not an index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SlowServer slow(c.pace);
    InstallRoot root;
    if (!c.settings.empty()) root.write(layout::kUpdaterConfig, c.settings);
    const std::string url = slow.url("/slow/");
    const auto start = std::chrono::steady_clock::now();
    RunResult r = runUpdaterIn(root, {"--repository", url, "--timeout", "1", "check"}, {}, 8);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string kind = c.status == 7 ? "timeout: " : "index refused: ";
    EXPECT_EQ(r.out, "ERROR: " + kind + url + "INDEX" + c.error + "\n");
    // Within a second of the timeout, and a second more for starting the run.
    EXPECT_LT(seconds, 3.0) << "the timeout is 1 second";
  }
}

// A password in a repository URL is never printed, nor kept on flash.
TEST_F(Updater, KeepsCredentialsOfARepositoryToItself) {
  InstallRoot root;
  TestRepository repo(server(), "credentials");
  publish(repo, {{"kite", v(1, 0)}});
  const std::string secret = "http://corvid:s3cret@127.0.0.1:" + std::to_string(server().port()) + "/credentials/";
  const std::string shown = "http://***@127.0.0.1:" + std::to_string(server().port()) + "/credentials/";
  RunResult first = runUpdaterIn(root, {"--repository", secret, "check"});
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.out, "index: serial 1 of 2023-11-14 22:13:20 UTC from " + shown + "\n"
                       "up to date: nothing to download\n");
  const std::string state = root.read(layout::kKeptIndexValidators);
  EXPECT_EQ(state.find("s3cret"), std::string::npos) << state;
  EXPECT_EQ(state.find("corvid"), std::string::npos) << state;
  // The same repository is still asked only for what changed.
  RunResult second = runUpdaterIn(root, {"--repository", secret, "check"});
  EXPECT_EQ(second.out, "index: serial 1 of 2023-11-14 22:13:20 UTC from " + shown + " (unchanged)\n"
                        "up to date: nothing to download\n");
  const std::string missing = "http://corvid:s3cret@127.0.0.1:" + std::to_string(server().port()) + "/nothing/";
  RunResult failed = runUpdaterIn(root, {"--repository", missing, "check"});
  EXPECT_EQ(failed.status, 6);
  EXPECT_EQ(failed.out,
            "ERROR: HTTP status 404: http://***@127.0.0.1:" + std::to_string(server().port()) + "/nothing/INDEX\n");
}

}  // namespace
