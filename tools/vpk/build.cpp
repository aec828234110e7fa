/*
 * Turns a package or bundle description into a plan, then writes the plan as one container.
 * planBuild loads the top description and, for a bundle, each member through one Planner. The
 * Planner checks that the named files exist, that no two entries share an install place, that the
 * payload budget holds, and that bundle rules are kept. writeBuild turns each plan into output
 * parts: the recipe's fixed parts, bulk data read from its file, the payload deflated into a
 * scratch file, and any signature part last. writeContainer then writes these parts through an
 * OutputTarget that is committed only on success.
 */
#include "vpk/build.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "vpk/output.h"
#include "vpk/payload_budget.h"

namespace vpk {
namespace {

// Size of both the read buffer and the deflate output buffer in writePayload.
constexpr size_t kChunk = 65536;

// Stores the message only when the caller passed an error string and always returns false, so
// callers can write "return fail(...)".
bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// For example, "a/b/c" gives "a/b", "c" gives "." and "/c" gives "/".
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// An absolute relative path is used as it is, and a base of "." leaves "x" as "x" rather than
// "./x".
std::string joinPath(const std::string& base, const std::string& relative) {
  if ((!relative.empty() && relative[0] == '/') || base == ".") return relative;
  return base + "/" + relative;
}

// The installer puts "bin/x" and "/bin/x" at the same place.
std::string placeOf(const std::string& name) {
  // Strips one leading slash, so "/bin/x" becomes "bin/x".
  return name[0] == '/' ? name.substr(1) : name;
}

bool readWholeFile(const std::string& path, std::string& text, std::string* error) {
  FileHandle file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return fail(error, "cannot open " + path + ": " + strerror(errno));
  text.clear();
  char buffer[4096];
  while (true) {
    ssize_t n = read(file.get(), buffer, sizeof buffer);
    // An interrupted read is retried; a zero-byte read means end of file, and text then holds the
    // whole file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error, "cannot read " + path + ": " + strerror(errno));
    if (n == 0) return true;
    text.append(buffer, static_cast<size_t>(n));
  }
}

bool regularFileSize(const std::string& path, uint64_t& size, std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return fail(error, "cannot find " + path + ": " + strerror(errno));
  // stat follows symbolic links, so a link to a regular file passes, while directories and devices
  // are refused.
  if (!S_ISREG(st.st_mode)) return fail(error, path + " is not a regular file");
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

// The build time of a description that gives none: SOURCE_DATE_EPOCH when
// set (so that two builds of one description come out byte for byte the
// same), else now.
bool defaultBuildTime(uint32_t& time, std::string* error) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr) {
    time = static_cast<uint32_t>(std::time(nullptr));
    return true;
  }
  std::string_view text(epoch);
  uint32_t seconds = 0;
  // Parses into uint32_t, so values above 4294967295 fail as out of range. An empty value, "-1" or
  // "12abc" is refused too.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return fail(error, "SOURCE_DATE_EPOCH \"" + std::string(text) + "\" is not a number of seconds since 1970");
  time = seconds;
  return true;
}

// Loads one description at a time into a PackagePlan and records which BuildResult a failure maps
// to. One Planner serves the bundle and all its members, so failure() and unreadable() describe
// only the latest load.
class Planner {
 public:
  explicit Planner(std::string* error) : error_(error) {}

  // What made the last load fail: the description (BadDescription) or the
  // files it names, which are missing or unreadable (Failed).
  BuildResult failure() const { return failure_; }
  // Whether the description file itself could not be read.
  bool unreadable() const { return unreadable_; }

  bool load(const std::string& path, DescriptionKind kind, PackagePlan& plan) {
    std::string text;
    plan.descriptionPath = path;
    // Failed is set before reading because an unreadable file is an I/O failure. Once the text is
    // read, failures become BadDescription.
    failure_ = BuildResult::Failed;
    unreadable_ = !readWholeFile(path, text, error_);
    if (unreadable_) return false;
    failure_ = BuildResult::BadDescription;
    if (!parseDescription(text, path, kind, plan.description, error_)) return false;
    // The default build time is taken only when the description set none.
    if (!plan.description.buildTimeSet && !defaultBuildTime(plan.description.recipe.buildTime, error_))
      return false;
    // Every path a description names is resolved against the description's own directory.
    std::string base = directoryOf(path);
    const Description& d = plan.description;
    if (d.bulkData) {
      plan.bulkSource = joinPath(base, *d.bulkData);
      if (!regularFileSize(plan.bulkSource, plan.bulkSize, error_))
        return prefix(path, d.bulkDataLine, BuildResult::Failed);
    }
    std::map<std::string, size_t> places;  // where each entry goes, and its line
    for (const PayloadSource& source : d.payload) {
      std::string sourcePath = joinPath(base, source.source);
      // Entries from this source start at index first; once all are added, each gets the source's
      // line, so later duplicate and budget errors can name it.
      size_t first = plan.entries.size();
      bool ok = source.kind == PayloadSource::Kind::File ? addFile(source, sourcePath, plan)
                                                         : addTree(source, sourcePath, plan);
      // entryFailure_ tells whether the entry failed on its file (Failed) or on its size or name
      // (BadDescription).
      if (!ok) return prefix(path, source.line, entryFailure_);
      for (size_t i = first; i < plan.entries.size(); ++i) plan.entries[i].line = source.line;
    }
    PayloadBudget budget;
    for (const PlannedEntry& entry : plan.entries) {
      auto [place, fresh] = places.emplace(placeOf(entry.name), entry.line);
      if (!fresh)
        return fail(error_, path + ":" + std::to_string(entry.line) + ": the package holds " + entry.name +
                                " twice (lines " + std::to_string(place->second) + " and " +
                                std::to_string(entry.line) + ")");
      // The budget returns an empty string while the entries fit, and otherwise text that
      // completes "the package holds ...".
      if (std::string why = budget.add(entry.mode, entry.hardwareClass, entry.name.size()); !why.empty())
        return fail(error_, path + ":" + std::to_string(entry.line) + ": the package holds " + why);
    }
    return true;
  }

 private:
  // Prepends "path:line: " to the message the failing call already wrote, and records which
  // failure kind to report.
  bool prefix(const std::string& path, size_t line, BuildResult failure) {
    if (error_) *error_ = path + ":" + std::to_string(line) + ": " + *error_;
    failure_ = failure;
    return false;
  }

  bool addEntry(PackagePlan& plan, uint16_t mode, uint8_t hardwareClass, std::string name,
                const std::string& source, uint64_t size) {
    // Size and name problems are faults of the description, so BadDescription is set before these
    // checks.
    entryFailure_ = BuildResult::BadDescription;
    // The limit follows from the entry header, where writePayload stores the size as a uint32_t.
    if (size > 0xFFFFFFFF) return fail(error_, source + " is larger than 4 GiB");
    if (std::string why = payloadNameProblem(name); !why.empty())
      return fail(error_, "path in package \"" + name + "\" of " + source + " cannot be used: " + why);
    plan.entries.push_back(PlannedEntry{mode, hardwareClass, std::move(name), source, size});
    return true;
  }

  bool addFile(const PayloadSource& source, const std::string& path, PackagePlan& plan) {
    entryFailure_ = BuildResult::Failed;
    uint64_t size = 0;
    if (!regularFileSize(path, size, error_)) return false;
    return addEntry(plan, source.mode, source.hardwareClass, source.name, path, size);
  }

  // Every regular file below the directory, in name order, with its own
  // permission bits.
  bool addTree(const PayloadSource& source, const std::string& directory, PackagePlan& plan) {
    entryFailure_ = BuildResult::Failed;
    struct stat st;
    if (stat(directory.c_str(), &st) != 0)
      return fail(error_, "cannot find " + directory + ": " + strerror(errno));
    if (!S_ISDIR(st.st_mode)) return fail(error_, directory + " is not a directory");
    std::string prefix = source.name;
    // A name such as "lib" becomes "lib/" so that entries read "lib/a"; an empty name puts the
    // tree's files at the top level.
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    return walk(directory, prefix, source.hardwareClass, plan);
  }

  bool walk(const std::string& directory, const std::string& prefix, uint8_t hardwareClass,
            PackagePlan& plan) {
    // All names are read and sorted before anything is visited, so the stream is closed before
    // recursing and the order does not depend on readdir.
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return fail(error_, "cannot open " + directory + ": " + strerror(errno));
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::string path = directory + "/" + name;
      struct stat st;
      // lstat does not follow symbolic links, so a link lands in the final branch and is refused.
      if (lstat(path.c_str(), &st) != 0)
        return fail(error_, "cannot find " + path + ": " + strerror(errno));
      if (S_ISDIR(st.st_mode)) {
        if (!walk(path, prefix + name + "/", hardwareClass, plan)) return false;
      } else if (S_ISREG(st.st_mode)) {
        // The entry mode is kModeRegular joined with the file's own permission bits.
        uint16_t mode = static_cast<uint16_t>(kModeRegular | (st.st_mode & 07777));
        if (!addEntry(plan, mode, hardwareClass, prefix + name, path,
                      static_cast<uint64_t>(st.st_size)))
          return false;
        // Restores Failed after addEntry set BadDescription, so a later stat or open failure in
        // this tree is reported as Failed.
        entryFailure_ = BuildResult::Failed;
      } else {
        return fail(error_, path + ": only regular files and directories can be packed");
      }
    }
    return true;
  }

  std::string* error_;
  BuildResult failure_ = BuildResult::BadDescription;
  BuildResult entryFailure_ = BuildResult::Failed;
  bool unreadable_ = false;
};

// Deflates the payload entries, each file read as it goes, into out.
bool writePayload(const std::vector<PlannedEntry>& entries, int out, uint64_t& compressedSize,
                  std::string* error) {
  // Zero-initialisation leaves zalloc, zfree and opaque null, so deflateInit uses zlib's default
  // allocators.
  z_stream zs{};
  if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return fail(error, "cannot start zlib");
  OutputFile file(out);
  std::string input(kChunk, '\0');
  std::string output(kChunk, '\0');
  compressedSize = 0;
  // Feeds size bytes to deflate and drains output while each call fills the whole buffer. With
  // Z_FINISH it keeps going until Z_STREAM_END. Every byte produced is written to file and added
  // to compressedSize.
  auto pump = [&](const char* data, size_t size, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);
    int result = Z_OK;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(output.data());
      zs.avail_out = static_cast<uInt>(output.size());
      result = deflate(&zs, flush);
      if (result == Z_STREAM_ERROR) return false;
      size_t produced = output.size() - zs.avail_out;
      file.write(output.data(), produced);
      compressedSize += produced;
    } while (zs.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    return true;
  };
  bool ok = true;
  for (const PlannedEntry& entry : entries) {
    // Every entry becomes its header, built by payloadEntries for that single entry, followed by
    // exactly entry.size content bytes, all in one deflate stream.
    PayloadEntry header{entry.mode, entry.hardwareClass, entry.name, {},
                        static_cast<uint32_t>(entry.size)};
    std::string head = payloadEntries({header});
    if (!(ok = pump(head.data(), head.size(), Z_NO_FLUSH))) break;
    FileHandle source(open(entry.source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) {
      deflateEnd(&zs);
      return fail(error, "cannot open " + entry.source + ": " + strerror(errno));
    }
    uint64_t left = entry.size;
    while (ok && left > 0) {
      // Reads at most the bytes still owed, so a file that grew after planning is packed only up
      // to its planned size.
      ssize_t n = read(source.get(), input.data(), static_cast<size_t>(std::min<uint64_t>(kChunk, left)));
      if (n < 0 && errno == EINTR) continue;
      // A zero-byte read before left reaches zero means the file shrank below its planned size.
      if (n <= 0) {
        deflateEnd(&zs);
        return fail(error, n < 0 ? "cannot read " + entry.source + ": " + strerror(errno)
                                 : entry.source + " became shorter while it was packed");
      }
      ok = pump(input.data(), static_cast<size_t>(n), Z_NO_FLUSH);
      left -= static_cast<uint64_t>(n);
    }
  }
  // Z_FINISH emits the last block; it runs only when every entry was pumped without error.
  if (ok) ok = pump(nullptr, 0, Z_FINISH);
  deflateEnd(&zs);
  if (!ok) return fail(error, "zlib failed");
  // Write errors of the OutputFile are reported only here, at flush.
  if (!file.flush()) return fail(error, std::string("cannot write a scratch file: ") + strerror(file.error()));
  return true;
}

// The parts of one package (or bundle header) with its bulk data and
// payload streamed from open files that live in files.
bool packageOutputParts(const PackagePlan& plan, PackageRecipe recipe, const std::string& scratchDir,
                        std::vector<FileHandle>& files, std::vector<OutputPart>& parts,
                        std::string* error) {
  // Both are reset so packageParts does not produce them; this function adds them below, streamed
  // from files.
  recipe.bulkData.reset();
  recipe.payload.reset();
  std::vector<Part> fixed = packageParts(recipe);
  // Bulk data and payload stand right before the signature part, if any.
  auto tail = fixed.end();
  // For fixed parts [A, B, Signature] the output order becomes A, B, bulk data, payload,
  // Signature.
  if (!fixed.empty() && fixed.back().type == part::Signature) --tail;
  for (auto it = fixed.begin(); it != tail; ++it) parts.push_back(outputPart(*it));

  const Description& d = plan.description;
  // An image-only description gets a bulk-data part even without a bulk file, and that part then
  // has no fd or size set.
  if (d.imageOnly || d.bulkData) {
    OutputPart bulk;
    bulk.type = part::BulkData;
    if (!plan.bulkSource.empty()) {
      FileHandle source(open(plan.bulkSource.c_str(), O_RDONLY | O_CLOEXEC));
      if (!source.valid()) return fail(error, "cannot open " + plan.bulkSource + ": " + strerror(errno));
      // The fd is taken before the handle moves into files, which keeps it open until the
      // container is written.
      bulk.fd = source.get();
      bulk.fileSize = plan.bulkSize;
      files.push_back(std::move(source));
    }
    parts.push_back(std::move(bulk));
  }
  if (!plan.entries.empty()) {
    FileHandle scratch;
    if (!openScratchFile(scratchDir, scratch, error)) return false;
    OutputPart payload;
    payload.type = part::Payload;
    // On success, payload.fileSize holds the compressed size, which is the byte count written to
    // the scratch file.
    if (!writePayload(plan.entries, scratch.get(), payload.fileSize, error)) return false;
    payload.fd = scratch.get();
    files.push_back(std::move(scratch));
    parts.push_back(std::move(payload));
  }
  for (auto it = tail; it != fixed.end(); ++it) parts.push_back(outputPart(*it));
  return true;
}

}  // namespace

BuildResult planBuild(const std::string& path, DescriptionKind kind, BuildPlan& plan,
                      std::string* error) {
  // Starts from an empty plan, so a reused plan keeps no earlier members.
  plan = BuildPlan{};
  plan.kind = kind;
  Planner planner(error);
  if (!planner.load(path, kind, plan.top)) return planner.failure();
  const Description& bundle = plan.top.description;
  // Writes "path:line: why: the installer refuses it" and returns BadDescription.
  auto refuse = [&](size_t line, const std::string& why) {
    fail(error, path + ":" + std::to_string(line) + ": " + why + ": the installer refuses it");
    return BuildResult::BadDescription;
  };
  if (kind == DescriptionKind::Bundle) {
    for (const char* key : {"depends", "provides", "conflicts"})
      if (auto it = bundle.keyLines.find(key); it != bundle.keyLines.end())
        return refuse(it->second, std::string("a bundle may not have ") + key);
  }
  // memberLines[kMaxBundleMembers] is the line of the first member past the limit.
  if (bundle.members.size() > kMaxBundleMembers)
    return refuse(bundle.memberLines[kMaxBundleMembers],
                  "more than " + std::to_string(kMaxBundleMembers) + " members");
  // The installer takes "i386" where a package names no architecture.
  std::string bundleArchitecture = bundle.recipe.architecture.value_or("i386");
  for (const std::string& member : bundle.members) {
    std::string memberPath = joinPath(directoryOf(path), member);
    PackagePlan memberPlan;
    if (!planner.load(memberPath, DescriptionKind::Package, memberPlan)) {
      // plan.members.size() is the index of the current member, because each earlier member was
      // pushed. An unreadable member file is therefore prefixed with the bundle line that names
      // it.
      if (planner.unreadable() && error != nullptr)
        *error = path + ":" + std::to_string(bundle.memberLines[plan.members.size()]) + ": " + *error;
      return planner.failure();
    }
    const Description& m = memberPlan.description;
    // One digest selector serves the whole file: the installer never
    // switches back to SHA-1 once it met one.
    if (m.digestSet && m.recipe.sha256 != bundle.recipe.sha256) {
      fail(error, memberPath + ": a member's digest is the bundle's");
      return BuildResult::BadDescription;
    }
    if (m.magicSet) {
      fail(error, memberPath + ": \"unrecorded\" is set for the whole bundle");
      return BuildResult::BadDescription;
    }
    // The same default as the bundle's, so a member and a bundle that both name no architecture
    // match as "i386".
    std::string architecture = m.recipe.architecture.value_or("i386");
    if (architecture != bundleArchitecture)
      return refuse(bundle.memberLines[plan.members.size()],
                    "member " + m.recipe.name + " (architecture \"" + architecture +
                        "\") differs from the bundle's architecture \"" + bundleArchitecture + "\"");
    plan.members.push_back(std::move(memberPlan));
  }
  return BuildResult::Ok;
}

// Matches on device and inode, so another spelling of a path, or a hard link to the same file, is
// found. Returns the matching input's path, or an empty string when path does not exist or matches
// no input.
std::string inputNamedBy(const BuildPlan& plan, const std::string& path) {
  struct stat target;
  if (stat(path.c_str(), &target) != 0) return {};
  auto same = [&](const std::string& input) {
    struct stat st;
    return !input.empty() && stat(input.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
           st.st_ino == target.st_ino;
  };
  std::vector<const PackagePlan*> packages = {&plan.top};
  for (const PackagePlan& member : plan.members) packages.push_back(&member);
  for (const PackagePlan* p : packages) {
    if (same(p->descriptionPath)) return p->descriptionPath;
    if (same(p->bulkSource)) return p->bulkSource;
    for (const PlannedEntry& entry : p->entries)
      if (same(entry.source)) return entry.source;
  }
  return {};
}

// For a package only its own recipe counts. For a bundle only the members' recipes are checked,
// not the bundle's own.
bool needsSigning(const BuildPlan& plan) {
  if (plan.kind == DescriptionKind::Package)
    return plan.top.description.recipe.signature != SignatureKind::None;
  for (const PackagePlan& member : plan.members)
    if (member.description.recipe.signature != SignatureKind::None) return true;
  return false;
}

BuildResult writeBuild(const BuildPlan& plan, const Signer& signer, const std::string& output,
                       std::string* error) {
  // Payload scratch files go to the directory OutputTarget names for this output.
  std::string outputDir = OutputTarget::scratchDirectory(output);
  std::vector<FileHandle> files;
  std::vector<OutputPart> parts;
  if (!packageOutputParts(plan.top, plan.top.description.recipe, outputDir, files, parts, error))
    return BuildResult::Failed;
  // A bundle is laid out as its own parts, then the member list when one is given, then each
  // member's parts in plan order.
  if (plan.kind == DescriptionKind::Bundle) {
    const Description& bundle = plan.top.description;
    if (bundle.memberList) {
      OutputPart list;
      list.type = part::MemberList;
      list.data = recordListData(*bundle.memberList);
      parts.push_back(std::move(list));
    }
    for (const PackagePlan& member : plan.members) {
      PackageRecipe recipe = member.description.recipe;
      recipe.sha256 = false;  // the bundle's selector stands before everything
      if (!packageOutputParts(member, recipe, outputDir, files, parts, error)) return BuildResult::Failed;
    }
  }

  OutputTarget out;
  // The evaluation stops at the first failure, so commit runs only after open and writeContainer
  // have both succeeded.
  if (!out.open(output, error) || !writeContainer(out.fd(), plan.top.description.magic, parts, signer, error) ||
      !out.commit(error))
    return BuildResult::Failed;
  return BuildResult::Ok;
}

}  // namespace vpk
