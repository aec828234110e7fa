// vpk: makes, inspects and verifies package files.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "package/trust.h"
#include "vpk/build.h"
#include "vpk/inspect.h"
#include "vpk/signing.h"

namespace {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailed = 1;  // a build or write failed, a file is unreadable, a signature refused
constexpr int kUsage = 2;   // bad arguments, an unusable key or trust file, a bad description

const char kUsageText[] =
    "usage: vpk keygen OUT\n"
    "       vpk build DESCRIPTION -o OUT.vpk [--key KEYFILE]\n"
    "       vpk bundle DESCRIPTION -o OUT.vpk [--key KEYFILE]\n"
    "       vpk inspect FILE [--trust TRUSTFILE]\n"
    "       vpk verify FILE [--trust TRUSTFILE] [--secure]\n";

int usage() {
  std::fputs(kUsageText, stderr);
  return kUsage;
}

int complain(const std::string& message, int status) {
  std::fprintf(stderr, "vpk: %s\n", message.c_str());
  return status;
}

// One positional argument and the options a command allows.
struct Arguments {
  std::string subject;
  std::optional<std::string> output;
  std::optional<std::string> key;
  std::optional<std::string> trust;
  bool secure = false;
};

bool parseArguments(const std::vector<std::string>& args, const std::vector<std::string>& allowed,
                    Arguments& out, std::string* error) {
  bool haveSubject = false;
  auto allows = [&](const std::string& option) {
    for (const std::string& a : allowed)
      if (a == option) return true;
    return false;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() > 1 && arg[0] == '-') {
      if (!allows(arg)) {
        *error = "unknown option " + arg;
        return false;
      }
      if (arg == "--secure") {
        out.secure = true;
        continue;
      }
      if (i + 1 == args.size()) {
        *error = arg + " needs a value";
        return false;
      }
      std::optional<std::string>& slot = arg == "-o" ? out.output : arg == "--key" ? out.key : out.trust;
      if (slot) {
        *error = arg + " is given twice";
        return false;
      }
      slot = args[++i];
    } else if (!haveSubject) {
      out.subject = arg;
      haveSubject = true;
    } else {
      *error = "unexpected argument " + arg;
      return false;
    }
  }
  if (!haveSubject) {
    *error = "missing argument";
    return false;
  }
  return true;
}

bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  std::ostringstream contents;
  contents << in.rdbuf();
  text = contents.str();
  return !in.bad();
}

// The trust named by --trust, or the one built in.
bool chooseTrust(const Arguments& args, TrustKeys& trust) {
  if (!args.trust) {
    if (!builtinTrustValid()) {
      complain("the built-in trust is unusable; name a trust file with --trust", kUsage);
      return false;
    }
    trust = builtinTrust();
    return true;
  }
  std::string text;
  if (!readFile(*args.trust, text)) {
    complain("cannot read " + *args.trust, kUsage);
    return false;
  }
  std::string error;
  if (!parseTrustText(text, trust, &error)) {
    complain(*args.trust + ": " + error, kUsage);
    return false;
  }
  return true;
}

int runKeygen(const Arguments& args) {
  std::string error;
  if (!vpk::generateKeyFiles(args.subject, &error)) return complain(error, kFailed);
  return kOk;
}

int runBuild(const Arguments& args, vpk::DescriptionKind kind) {
  if (!args.output) return complain("-o OUT is required", kUsage);
  std::string error;
  vpk::BuildPlan plan;
  if (vpk::planBuild(args.subject, kind, plan, &error) != vpk::BuildResult::Ok)
    return complain(error, kUsage);
  vpk::Signer signer;
  if (vpk::needsSigning(plan)) {
    std::string keyPath = args.key ? *args.key : vpk::devKeyPath();
    vpk::SigningKey key;
    if (!vpk::loadSigningKey(keyPath, key, &error)) return complain(error, kUsage);
    signer = vpk::makeSigner(key);
  }
  vpk::BuildResult result = vpk::writeBuild(plan, signer, *args.output, &error);
  if (result == vpk::BuildResult::Ok) return kOk;
  return complain(error, result == vpk::BuildResult::BadDescription ? kUsage : kFailed);
}

int runInspect(const Arguments& args) {
  TrustKeys trust;
  if (!chooseTrust(args, trust)) return kUsage;
  std::string error;
  if (!vpk::inspectFile(args.subject, trust, std::cout, &error)) return complain(error, kFailed);
  std::cout.flush();
  return std::cout.good() ? kOk : kFailed;
}

int runVerify(const Arguments& args) {
  TrustKeys trust;
  if (!chooseTrust(args, trust)) return kUsage;
  std::string error;
  vpk::VerifyResult result = vpk::verifyFile(args.subject, trust, args.secure, std::cout, &error);
  if (result == vpk::VerifyResult::Unreadable) return complain(error, kFailed);
  return result == vpk::VerifyResult::Accepted ? kOk : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  std::string command = args[0];
  args.erase(args.begin());
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kUsageText, stdout);
    return kOk;
  }

  struct Command {
    const char* name;
    std::vector<std::string> options;
  };
  const Command commands[] = {
      {"keygen", {}},
      {"build", {"-o", "--key"}},
      {"bundle", {"-o", "--key"}},
      {"inspect", {"--trust"}},
      {"verify", {"--trust", "--secure"}},
  };
  const Command* found = nullptr;
  for (const Command& c : commands)
    if (command == c.name) found = &c;
  if (found == nullptr) {
    complain("unknown command " + command, kUsage);
    return usage();
  }
  Arguments parsed;
  std::string error;
  if (!parseArguments(args, found->options, parsed, &error)) {
    complain(command + ": " + error, kUsage);
    return usage();
  }
  if (command == "keygen") return runKeygen(parsed);
  if (command == "build") return runBuild(parsed, vpk::DescriptionKind::Package);
  if (command == "bundle") return runBuild(parsed, vpk::DescriptionKind::Bundle);
  if (command == "inspect") return runInspect(parsed);
  return runVerify(parsed);
}
