// vpk: makes, inspects and verifies package files.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "model/version.h"
#include "package/trust.h"
#include "resolve/install_flags.h"
#include "vpk/build.h"
#include "vpk/extract.h"
#include "vpk/index.h"
#include "vpk/inspect.h"
#include "vpk/output.h"
#include "vpk/plan.h"
#include "vpk/query.h"
#include "vpk/signed_parts.h"
#include "vpk/signing.h"

namespace {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailed = 1;  // a build or write failed, a file is unreadable, a signature refused
constexpr int kUsage = 2;   // bad arguments, an unusable key or trust file, a bad description

const char kUsageText[] =
    "usage: vpk keygen OUT\n"
    "       vpk keys\n"
    "       vpk build DESCRIPTION -o OUT.vpk|- [--key KEYFILE] [--strict]\n"
    "       vpk bundle DESCRIPTION -o OUT.vpk|- [--key KEYFILE] [--strict]\n"
    "       vpk inspect FILE [--trust TRUSTFILE] [--json]\n"
    "       vpk verify FILE [--trust TRUSTFILE] [--secure] [--json]\n"
    "       vpk extract FILE DIR [--keep-modes]\n"
    "       vpk files ROOT NAME [--json]\n"
    "       vpk owner ROOT PATH [--json]\n"
    "       vpk plan ROOT [FILE...] [-v] [-down] [--reinstall] [--downgrade-marker[=LIMIT]] [--json]\n"
    "       vpk index DIR [-o FILE|-] [--serial N] [--key KEYFILE] [--trust TRUSTFILE]\n"
    "       vpk index --check FILE [--trust TRUSTFILE] [--json]\n";

// Prints the whole usage text to standard error and returns kUsage, so a caller can end with
// "return usage()".
int usage() {
  std::fputs(kUsageText, stderr);
  return kUsage;
}

// Prints one line starting with "vpk: " to standard error and returns status unchanged, so a
// caller can report and return in one expression; chooseTrust calls it only for the message and
// ignores the status.
int complain(const std::string& message, int status) {
  std::fprintf(stderr, "vpk: %s\n", message.c_str());
  return status;
}

// The positional arguments and the options a command allows.
struct Arguments {
  // The first positional argument: the key base name for keygen, the description for build and
  // bundle, the package file for inspect, verify and extract, the root for plan, files and owner.
  std::string subject;
  std::string second;  // extract: the directory
  // parseArguments fills each of these three at most once: a second -o, --key or --trust is
  // refused.
  std::optional<std::string> output;
  std::optional<std::string> key;
  std::optional<std::string> trust;
  bool secure = false;
  bool json = false;
  bool verbose = false;
  bool strict = false;
  bool downgrade = false;  // plan: -down
  bool reinstall = false;  // plan: --reinstall
  // Absent when the option is not given; the empty string when it is given without =LIMIT.
  std::optional<std::string> downgradeMarker;  // plan: --downgrade-marker[=LIMIT]
  bool keepModes = false;                      // extract: --keep-modes
  // Filled only for a command whose allowed list holds "FILE..."; a positional beyond those
  // counted goes here.
  std::vector<std::string> more;  // plan: the package files
};

// Walks args once. An argument longer than one character that starts with '-' is an option, and
// any other argument is a positional, so a lone "-" is a positional. An option must be in allowed.
// Flags are set by name, and any other option takes the next argument as its value. The first
// positional fills subject and the second fills second, up to positionals; later ones go to more
// only when allowed holds the pseudo-option "FILE...". On failure error holds one line, and out
// may be partly filled.
bool parseArguments(const std::vector<std::string>& args, const std::vector<std::string>& allowed,
                    size_t positionals, Arguments& out, std::string* error) {
  size_t given = 0;
  auto allows = [&](const std::string& option) {
    for (const std::string& a : allowed)
      if (a == option) return true;
    return false;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() > 1 && arg[0] == '-') {
      // The text before the first '=': "--downgrade-marker=7.0" gives "--downgrade-marker", and
      // "--json" gives "--json", equal to arg.
      const std::string name = arg.substr(0, arg.find('='));
      // Refuses an option that is not allowed, and also '=' on any option other than
      // --downgrade-marker: "--json=1" gives name "--json", which differs from arg.
      if (!allows(name) || (name != arg && name != "--downgrade-marker")) {
        *error = "unknown option " + arg;
        return false;
      }
      if (name == "--downgrade-marker") {
        // "--downgrade-marker=7.0" stores "7.0"; a bare "--downgrade-marker" stores the empty
        // string, which runPlan passes on as it stands.
        out.downgradeMarker = name == arg ? std::string() : arg.substr(name.size() + 1);
        continue;
      }
      if (arg == "--secure" || arg == "--json" || arg == "-v" || arg == "--strict" || arg == "-down" ||
          arg == "--reinstall" || arg == "--keep-modes") {
        (arg == "--secure"       ? out.secure
         : arg == "--json"       ? out.json
         : arg == "-v"           ? out.verbose
         : arg == "-down"        ? out.downgrade
         : arg == "--reinstall"  ? out.reinstall
         : arg == "--keep-modes" ? out.keepModes
                                 : out.strict) = true;
        continue;
      }
      // A value option cannot be the last argument: "vpk build d -o" ends here.
      if (i + 1 == args.size()) {
        *error = arg + " needs a value";
        return false;
      }
      // Any value option that is neither -o nor --key lands in trust; the command table allows
      // only --trust beside those two.
      std::optional<std::string>& slot = arg == "-o" ? out.output : arg == "--key" ? out.key : out.trust;
      if (slot) {
        *error = arg + " is given twice";
        return false;
      }
      // The next argument is taken as the value even when it starts with '-', which is how "-o -"
      // names standard output.
      slot = args[++i];
    } else if (given < positionals) {
      (given++ == 0 ? out.subject : out.second) = arg;
    } else if (allows("FILE...")) {
      out.more.push_back(arg);
    } else {
      *error = "unexpected argument " + arg;
      return false;
    }
  }
  // Too few positionals: "vpk extract pkg.vpk" has one of the two it needs.
  if (given < positionals) {
    *error = "missing argument";
    return false;
  }
  return true;
}

// The whole file; false with the system's reason.
bool readFile(const std::string& path, std::string& text, std::string* error) {
  // Cleared so that the errno checks below see only what this open and read set.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream contents;
  contents << in.rdbuf();
  text = contents.str();
  // A directory may open as a stream and then fail on read with EISDIR, so errno is checked as
  // well as badbit. A bad stream that left errno at zero is reported as EIO.
  if (in.bad() || errno == EISDIR) {
    *error = "cannot read " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

// True only when both paths can be stat'ed and name the same device and inode, so a hard link or
// another spelling of one file matches. A missing file gives false.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat x, y;
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

// The trust named by --trust, or the one built in.
bool chooseTrust(const Arguments& args, TrustKeys& trust) {
  // Without --trust the built-in trust is used; if it is unusable the command cannot check
  // anything and stops as a usage error.
  if (!args.trust) {
    if (!builtinTrustValid()) {
      complain("the built-in trust is unusable; name a trust file with --trust", kUsage);
      return false;
    }
    trust = builtinTrust();
    return true;
  }
  std::string text;
  std::string error;
  // Read and parse failures of a named trust file count as usage errors (kUsage), not as failed
  // checks.
  if (!readFile(*args.trust, text, &error)) {
    complain(error, kUsage);
    return false;
  }
  if (!parseTrustText(text, trust, &error)) {
    complain(*args.trust + ": " + error, kUsage);
    return false;
  }
  return true;
}

// Compares all four fields of the key's trust byte for byte with the built-in trust; false
// whenever the built-in trust is unusable.
bool belongsToBuiltinTrust(const vpk::SigningKey& key) {
  if (!builtinTrustValid()) return false;
  const TrustKeys& trust = builtinTrust();
  return std::memcmp(key.trust.eddsaPublic, trust.eddsaPublic, sizeof trust.eddsaPublic) == 0 &&
         std::memcmp(key.trust.legacyPublic, trust.legacyPublic, sizeof trust.legacyPublic) == 0 &&
         std::memcmp(key.trust.shaIv, trust.shaIv, sizeof trust.shaIv) == 0 &&
         std::memcmp(key.trust.shaK, trust.shaK, sizeof trust.shaK) == 0;
}

// Which signing key and trust file this build uses, and whether they belong
// together; 1 when they do not (or the key cannot be read).
int runKeys() {
  std::string keyPath = vpk::defaultKeyPath();
  std::cout << "signing key: " << keyPath << " (build and bundle sign with it unless --key names another)\n"
            << "trust file:  " << vpk::builtinTrustPath()
            << " (compiled into this vpk and the installer of the same build)\n";
  // Flushed so that both paths are on standard output before any complaint below reaches standard
  // error.
  std::cout.flush();
  vpk::SigningKey key;
  std::string error;
  // Here every failure, the key included, is kFailed, whereas build reports an unreadable key as
  // kUsage.
  if (!vpk::loadSigningKey(keyPath, key, &error)) return complain(error, kFailed);
  if (!builtinTrustValid()) return complain("the built-in trust is unusable", kFailed);
  if (!belongsToBuiltinTrust(key))
    return complain("the signing key does not belong to the trust file: the installer of this "
                    "build refuses what vpk signs by default", kFailed);
  std::cout << "the signing key belongs to the trust file\n"
            << "key ID: " << vpk::keyIdText(vpk::keyIdOf(key.trust)) << '\n';
  return kOk;
}

int runKeygen(const Arguments& args) {
  std::string error;
  vpk::KeyId id;
  if (!vpk::generateKeyFiles(args.subject, &error, &id)) return complain(error, kFailed);
  // The names printed are formed here as subject plus ".key" and ".pub", beside what
  // generateKeyFiles wrote.
  const std::string key = args.subject + ".key";
  const std::string pub = args.subject + ".pub";
  std::cout << "wrote " << key << ": the signing key; keep it secret (vpk build --key " << key
            << " signs with it)\n"
            << "wrote " << pub << ": the trust file, public (an installer configured with "
            << "-DINSTALLER_TRUST_FILE=" << pub << " accepts what the key signs)\n"
            << "key ID: " << vpk::keyIdText(id) << '\n';
  return kOk;
}

// The order matters: the output target is checked first, then the description is planned, then an
// output that is also an input is refused, warnings are gathered, the key is loaded only if the
// plan signs, --strict may stop the run, and only then is anything written.
int runBuild(const Arguments& args, vpk::DescriptionKind kind) {
  if (!args.output) return complain("-o OUT is required", kUsage);
  std::string error;
  if (!vpk::OutputTarget::allowed(*args.output, &error)) return complain(error, kUsage);
  vpk::BuildPlan plan;
  if (vpk::BuildResult planned = vpk::planBuild(args.subject, kind, plan, &error);
      planned != vpk::BuildResult::Ok)
    return complain(error, planned == vpk::BuildResult::BadDescription ? kUsage : kFailed);
  std::string keyPath = args.key ? *args.key : vpk::defaultKeyPath();
  // Standard output can never be an input, so the input checks below apply only to a file.
  const bool toFile = *args.output != "-";
  std::string input = toFile ? vpk::inputNamedBy(plan, *args.output) : std::string();
  // Also refuses an output that is the signing key itself, reached by any path to the same inode,
  // so that a build never overwrites its key.
  if (toFile && input.empty() && sameFile(keyPath, *args.output)) input = keyPath;
  if (!input.empty())
    return complain("-o " + *args.output + " is an input of the build (" + input + ")", kUsage);
  std::vector<std::string> warnings = vpk::buildWarnings(plan);
  vpk::Signer signer;
  // An unsigned plan needs no key, and an unreadable key does not stop it. A key that does not
  // match the built-in trust is only a warning unless --strict is given.
  if (vpk::needsSigning(plan)) {
    vpk::SigningKey key;
    if (!vpk::loadSigningKey(keyPath, key, &error)) return complain(error, kUsage);
    if (!belongsToBuiltinTrust(key))
      warnings.push_back("the signing key " + keyPath + " does not belong to the trust file " +
                         vpk::builtinTrustPath() +
                         " compiled into this build's installer: that installer refuses the package");
    signer = vpk::makeSigner(key);
  }
  // Under --strict each warning is labelled "error", because it stops the build: two warnings give
  // "--strict: nothing written, 2 warnings above".
  for (const std::string& warning : warnings)
    std::fprintf(stderr, "vpk: %s: %s\n", args.strict ? "error" : "warning", warning.c_str());
  if (args.strict && !warnings.empty())
    return complain("--strict: nothing written, " + std::to_string(warnings.size()) + " warning" +
                        (warnings.size() == 1 ? "" : "s") + " above",
                    kUsage);
  // signer stays default-constructed when the plan needs no signing.
  vpk::BuildResult result = vpk::writeBuild(plan, signer, *args.output, &error);
  if (result == vpk::BuildResult::Ok) return kOk;
  return complain(error, result == vpk::BuildResult::BadDescription ? kUsage : kFailed);
}

int runInspect(const Arguments& args) {
  TrustKeys trust;
  // chooseTrust has already printed the reason, so this returns without a second message.
  if (!chooseTrust(args, trust)) return kUsage;
  std::string error;
  vpk::Format format = args.json ? vpk::Format::Json : vpk::Format::Text;
  if (!vpk::inspectFile(args.subject, trust, std::cout, &error, format)) return complain(error, kFailed);
  std::cout.flush();
  // Flushed and checked so that a write error on standard output ends in kFailed even when
  // inspection succeeded.
  return std::cout.good() ? kOk : kFailed;
}

int runVerify(const Arguments& args) {
  TrustKeys trust;
  if (!chooseTrust(args, trust)) return kUsage;
  std::string error;
  vpk::Format format = args.json ? vpk::Format::Json : vpk::Format::Text;
  // The trust path passed on is the --trust value, or the built-in path when none is given.
  vpk::VerifyResult result = vpk::verifyFile(args.subject, trust, args.trust.value_or(vpk::builtinTrustPath()),
                                             args.secure, std::cout, &error, format);
  if (result == vpk::VerifyResult::Unreadable) return complain(error, kFailed);
  // Only an unreadable file gets a message here; a refused signature returns kFailed after
  // verifyFile has written its verdict to standard output.
  return result == vpk::VerifyResult::Accepted ? kOk : kFailed;
}

int runPlan(const Arguments& args) {
  vpk::PlanRequest request;
  request.root = args.subject;
  request.files = args.more;
  request.verbose = args.verbose;
  request.format = args.json ? vpk::Format::Json : vpk::Format::Text;
  if (args.downgrade) request.installFlags |= InstallFlag::AllowDowngrade;
  if (args.reinstall) request.installFlags |= InstallFlag::Reinstall;
  if (args.downgradeMarker) {
    // The marker holds a decimal version code; a version text is taken too.
    const std::string& limit = *args.downgradeMarker;
    uint32_t code = 0;
    // A marker that is empty or all digits passes through as it stands. Anything else must parse
    // as a version text and is stored as its decimal version code, so "7.0" becomes that version's
    // code as a string.
    if (!limit.empty() && limit.find_first_not_of("0123456789") != std::string::npos) {
      if (!parseVersionText(limit, code))
        return complain("plan: bad downgrade marker \"" + limit + "\" (a version such as 7.0, or a version code)",
                        kUsage);
      request.downgradeMarker = std::to_string(code);
    } else {
      request.downgradeMarker = limit;
    }
  }
  std::string error;
  int status = vpk::planUpgrade(request, &error);
  // planUpgrade sets error only for some failures; the status it returns is kept either way.
  if (!error.empty()) complain("plan: " + error, status);
  return status;
}

int runExtract(const Arguments& args) {
  std::string error;
  if (!vpk::extractFile(args.subject, args.second, args.keepModes, &error)) return complain(error, kFailed);
  return kOk;
}

}  // namespace

// "help" and its spellings print the usage text to standard output and succeed. "--version" and
// "keys" both run runKeys and take no arguments. "index" parses its own arguments. Every other
// command is looked up in the table, its arguments are parsed, and it is dispatched. Any argument
// error prints the reason and then the usage text.
int main(int argc, char** argv) {
  // Drops the program name; args[0] is the command.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  std::string command = args[0];
  args.erase(args.begin());
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kUsageText, stdout);
    return kOk;
  }
  if (command == "--version" || command == "keys") {
    if (!args.empty()) {
      complain(command + ": unexpected argument " + args[0], kUsage);
      return usage();
    }
    return runKeys();
  }
  if (command == "index") return vpk::runIndexCommand(args);

  struct Command {
    const char* name;
    std::vector<std::string> options;
    // Most commands take one positional; extract, files and owner set two.
    size_t positionals = 1;
  };
  // Each entry gives the options parseArguments accepts for that command; "FILE..." lets plan take
  // any number of extra positionals.
  const Command commands[] = {
      {"keygen", {}},
      {"build", {"-o", "--key", "--strict"}},
      {"bundle", {"-o", "--key", "--strict"}},
      {"inspect", {"--trust", "--json"}},
      {"verify", {"--trust", "--secure", "--json"}},
      {"extract", {"--keep-modes"}, 2},
      {"files", {"--json"}, 2},
      {"owner", {"--json"}, 2},
      {"plan", {"-v", "-down", "--reinstall", "--downgrade-marker", "--json", "FILE..."}},
  };
  const Command* found = nullptr;
  // Lookup is by exact name; the names are distinct, so at most one entry matches.
  for (const Command& c : commands)
    if (command == c.name) found = &c;
  if (found == nullptr) {
    complain("unknown command " + command, kUsage);
    return usage();
  }
  Arguments parsed;
  std::string error;
  if (!parseArguments(args, found->options, found->positionals, parsed, &error)) {
    complain(command + ": " + error, kUsage);
    return usage();
  }
  if (command == "keygen") return runKeygen(parsed);
  if (command == "build") return runBuild(parsed, vpk::DescriptionKind::Package);
  if (command == "bundle") return runBuild(parsed, vpk::DescriptionKind::Bundle);
  if (command == "inspect") return runInspect(parsed);
  if (command == "extract") return runExtract(parsed);
  if (command == "plan") return runPlan(parsed);
  if (command == "files" || command == "owner") {
    // files and owner share one request: the root, then the package name or the path.
    vpk::QueryRequest query{parsed.subject, parsed.second, parsed.json ? vpk::Format::Json : vpk::Format::Text};
    return command == "files" ? vpk::listOwnedFiles(query) : vpk::findOwners(query);
  }
  // Every other command has returned above, so only verify reaches here.
  return runVerify(parsed);
}
