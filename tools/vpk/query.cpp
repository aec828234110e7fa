/*
 * Answers two questions about the packages installed on a root: which files a named package owns,
 * and which packages own a given path. Both hand their work to inRoot, which checks the root,
 * forks a child that chroots into it and loads the installed set, runs the question there, and
 * returns the child's exit status to the caller. Every answer is printed by the child, as aligned
 * text or as a single JSON document.
 */
#include "vpk/query.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <vector>

#include "db/ownership.h"
#include "db/repository.h"
#include "model/layout.h"
#include "model/package.h"
#include "model/version.h"
#include "ui/console.h"

namespace vpk {
namespace {

using Json = nlohmann::ordered_json;

// Exit statuses shared by both questions and by every failure inRoot reports.
constexpr int kFound = 0;
constexpr int kNotFound = 1;

// Pretty-prints with an indent of 2; invalid UTF-8 in names or paths is replaced rather than
// making dump throw.
void writeJson(const Json& json) {
  std::cout << json.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

// Six octal digits including the file type bits, so a regular file with mode 0644 prints as
// "100644".
std::string modeText(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%06o", static_cast<unsigned>(mode));
  return text;
}

std::string labelOf(const Package& p) {
  return escapeControls(packageText(p)) + (p.disabled ? " (disabled)" : "");
}

// Runs body with ROOT as "/" in a child process, the installed set loaded
// as the installer loads it; the child's exit status (1 when ROOT cannot be
// entered or holds no package database).
int inRoot(const std::string& root, const std::function<int(const PackageSet&)>& body) {
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "vpk: %s is not a directory\n", root.c_str());
    return kNotFound;
  }
  std::error_code code;
  const std::string absolute = std::filesystem::absolute(root, code).string();
  // Flushed before fork so text still buffered is not inherited by the child and printed twice.
  std::cout.flush();
  pid_t child = fork();
  if (child == 0) {
    // chdir("/") after chroot puts the working directory inside the new root; failure here usually
    // means missing privileges.
    if (chroot(absolute.c_str()) != 0 || chdir("/") != 0) {
      std::fprintf(stderr, "vpk: cannot enter %s: %s (run as root, or through unshare -r)\n",
                   root.c_str(), std::strerror(errno));
      // _exit keeps the child from running exit handlers or flushing stdio buffers it shares with
      // the parent.
      _exit(kNotFound);
    }
    // Checked after chroot, so the database path is looked up below ROOT.
    if (stat(layout::kDatabaseRoot, &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "vpk: %s has no package database (%s)\n", root.c_str(), layout::kDatabaseRoot);
      _exit(kNotFound);
    }
    Console console;
    // Quiet, so messages from loading do not mix with the answer on standard output.
    console.quiet = true;
    PackageSet set;
    loadRepository(console, set, "i386");
    int status = body(set);
    // _exit does not flush stdio, so the answer is flushed here first.
    std::cout.flush();
    _exit(status);
  }
  int how = 0;
  if (child < 0) {
    std::fprintf(stderr, "vpk: cannot fork: %s\n", std::strerror(errno));
    return kNotFound;
  }
  // A failed wait, or a child killed by a signal, counts as not found.
  if (waitpid(child, &how, 0) != child || !WIFEXITED(how)) return kNotFound;
  return WEXITSTATUS(how);
}

// The path a question names: below /flash as given, or relative to it.
std::string ownedPathOf(const std::string& path) {
  // A path already starting with kFlashPrefix is kept as is; otherwise leading slashes are
  // stripped, so "//rw/x" and "rw/x" both become kFlashPrefix followed by "rw/x".
  if (path.rfind(layout::kFlashPrefix, 0) == 0) return path;
  std::string relative = path;
  while (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
  return layout::kFlashPrefix + relative;
}

}  // namespace

int listOwnedFiles(const QueryRequest& request) {
  return inRoot(request.root, [&](const PackageSet& set) {
    std::vector<const Package*> named;
    // Every record with that name is listed, in the order the set holds them.
    for (const auto& record : set.packages)
      if (record->name == request.subject) named.push_back(record.get());
    if (named.empty()) {
      std::fprintf(stderr, "vpk: files: no package named %s is installed on %s\n",
                   escapeControls(request.subject).c_str(), request.root.c_str());
      return kNotFound;
    }
    // Other owners are looked up among the packages packagesStaying returns, not the whole set.
    const std::vector<const Package*> all = packagesStaying(set);
    Json packages = Json::array();
    for (const Package* p : named) {
      Json files = Json::array();
      uint64_t bytes = 0;
      if (request.format == Format::Text) std::cout << labelOf(*p) << '\n';
      for (const std::string& path : p->files) {
        struct stat st;
        // lstat reports a symlink's own mode and size rather than its target's; a missing file
        // adds 0 bytes.
        const bool present = lstat(path.c_str(), &st) == 0;
        const uint64_t size = present ? static_cast<uint64_t>(st.st_size) : 0;
        bytes += size;
        std::vector<std::string> others = otherOwners(all, *p, path);
        if (request.format == Format::Json) {
          files.push_back({{"path", path},
                           {"present", present},
                           {"mode", present ? Json(modeText(st.st_mode)) : Json()},
                           {"size", present ? Json(size) : Json()},
                           {"also_owned_by", others}});
          // In JSON mode the text columns are skipped.
          continue;
        }
        char columns[48];
        // Mode in 6 columns, size right-aligned in 10; a missing file shows "-" in both.
        if (present)
          std::snprintf(columns, sizeof columns, "  %s %10llu ", modeText(st.st_mode).c_str(),
                        static_cast<unsigned long long>(size));
        else
          std::snprintf(columns, sizeof columns, "  %6s %10s ", "-", "-");
        std::cout << columns << escapeControls(path) << (present ? "" : " (missing)");
        if (!others.empty()) {
          std::cout << " (also owned by";
          for (size_t i = 0; i < others.size(); ++i) std::cout << (i == 0 ? " " : ", ") << others[i];
          std::cout << ')';
        }
        std::cout << '\n';
      }
      const size_t count = p->files.size();
      if (request.format == Format::Text) {
        // The byte total counts only files present on ROOT.
        std::cout << "  " << count << (count == 1 ? " file, " : " files, ") << bytes << " bytes\n";
      } else {
        packages.push_back({{"name", p->name},
                            {"version", versionText(p->version)},
                            {"disabled", p->disabled},
                            {"bundle", p->bundle.name.empty() ? Json() : Json(p->bundle.name)},
                            {"files", std::move(files)},
                            {"count", count},
                            {"bytes", bytes}});
      }
    }
    // Written once after every package, so the output is one JSON document.
    if (request.format == Format::Json) writeJson({{"root", request.root}, {"packages", std::move(packages)}});
    return kFound;
  });
}

int findOwners(const QueryRequest& request) {
  const std::string path = ownedPathOf(request.subject);
  return inRoot(request.root, [&](const PackageSet& set) {
    std::vector<const Package*> owners;
    for (const auto& record : set.packages)
      if (record->files.count(path) != 0) owners.push_back(record.get());
    if (request.format == Format::Json) {
      Json list = Json::array();
      for (const Package* p : owners)
        list.push_back({{"name", p->name}, {"version", versionText(p->version)}, {"disabled", p->disabled}});
      writeJson({{"root", request.root}, {"path", path}, {"owners", std::move(list)}});
    } else if (owners.empty()) {
      std::cout << escapeControls(path) << ": owned by no installed package\n";
    } else {
      std::cout << escapeControls(path) << ":";
      for (size_t i = 0; i < owners.size(); ++i) std::cout << (i == 0 ? " " : ", ") << labelOf(*owners[i]);
      std::cout << '\n';
    }
    // Status is 0 only when some package owns the path; JSON is printed in both cases.
    return owners.empty() ? kNotFound : kFound;
  });
}

}  // namespace vpk
