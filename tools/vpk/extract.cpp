#include "vpk/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "package/format.h"
#include "package/payload.h"
#include "package/reader.h"
#include "platform/endian.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "vpk/description.h"
#include "vpk/output.h"
#include "vpk/payload_budget.h"

namespace vpk {
namespace {

constexpr size_t kChunk = 65536;
// What is written for a file owned by nobody trusted: no set-id bit, no
// write permission for others.
constexpr mode_t kDroppedModeBits = S_ISUID | S_ISGID | S_IWOTH;
// Hardware classes 1 to this are machines'; entries of higher ones are
// installed nowhere.
constexpr uint8_t kHighestClass = 4;

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

struct Entry {
  uint16_t mode = 0;
  uint8_t hardwareClass = 0;
  std::string name;
  uint32_t size = 0;
};

// The place an entry is written to: "x" and "/x" are one.
std::string placeOf(const std::string& name) { return name[0] == '/' ? name.substr(1) : name; }

// Calls visit for every entry of every payload part of the file read from
// in, with the payload stream standing at the entry's data; visit reads the
// data or leaves it (the rest is skipped), and says how many bytes it
// consumed. Each payload is held to the installer's budgets and name rules
// before its entry is visited. False with error when the file is no package,
// a payload is cut or a name is refused.
bool walkPayloads(std::istream& in, const std::string& path,
                  const std::function<bool(const Entry&, std::istream&, uint64_t&)>& visit,
                  std::string* error) {
  PackageReader reader(in, false);
  if (!reader || (reader.magic() != kPackageMagic && reader.magic() != kUnrecordedMagic))
    return fail(error, path + " is not a package file");
  reader.addWanted(part::Payload);
  for (size_t payload = 1; reader.next() == part::Payload; ++payload) {
    PayloadStream stream(reader.rdbuf());
    PayloadBudget budget;
    // The hardware classes (as bits) of the files written to each place.
    std::map<std::string, unsigned> places;
    std::string where = path + ": payload " + std::to_string(payload) + ", entry ";
    for (uint64_t count = 1;; ++count) {
      uint8_t header[kEntryHeaderSize];
      stream.read(reinterpret_cast<char*>(header), sizeof header);
      if (stream.gcount() == 0) break;
      if (static_cast<size_t>(stream.gcount()) < sizeof header)
        return fail(error, where + std::to_string(count) + ": cut inside its header");
      Entry entry;
      entry.mode = le::load16(header);
      entry.hardwareClass = header[kEntryClassOffset];
      entry.size = le::load32(header + kEntryDataSizeOffset);
      const size_t nameSize = le::load16(header + kEntryNameLengthOffset);
      if (std::string why = budget.add(entry.mode, entry.hardwareClass, nameSize); !why.empty())
        return fail(error, where + std::to_string(count) + ": " + why);
      entry.name.assign(nameSize, '\0');
      stream.read(entry.name.data(), static_cast<std::streamsize>(entry.name.size()));
      if (static_cast<size_t>(stream.gcount()) < entry.name.size())
        return fail(error, where + std::to_string(count) + ": cut inside its name");
      std::string why = (entry.mode & kModeTypeMask) == kModeRegular ? payloadNameProblem(entry.name)
                        : validEntryName(entry.name)                    ? std::string()
                                                                        : "it holds a control character";
      if (!why.empty())
        return fail(error, path + ": path in package \"" + entry.name + "\" cannot be used: " + why);
      if ((entry.mode & kModeTypeMask) == kModeRegular && entry.hardwareClass <= kHighestClass) {
        // Two files of one place on one machine: the installer refuses
        // them (those of two classes meet on no machine).
        unsigned& classes = places[placeOf(entry.name)];
        const unsigned bit = 1u << entry.hardwareClass;
        if (classes != 0 && (bit == 1 || (classes & (bit | 1)) != 0))
          return fail(error, path + ": path in package \"" + entry.name +
                                 "\" cannot be used: it is in the package twice");
        classes |= bit;
      }
      uint64_t consumed = 0;
      if (!visit(entry, stream, consumed)) return false;
      if (consumed < entry.size) {
        stream.ignore(static_cast<std::streamsize>(entry.size - consumed));
        consumed += static_cast<uint64_t>(stream.gcount());
      }
      if (consumed < entry.size)
        return fail(error, where + std::to_string(count) + " (" + entry.name + "): cut inside its data");
    }
    if (stream.damaged()) return fail(error, where.substr(0, where.size() - 8) + ": the zlib stream is damaged");
  }
  return true;
}

bool isRegularEntry(const Entry& entry) { return (entry.mode & kModeTypeMask) == kModeRegular; }

// The directory of the next component, made when missing; symbolic links
// are not followed.
FileHandle enterDirectory(int parent, const std::string& name, std::string* error,
                          const std::string& shown) {
  if (mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
    fail(error, "cannot make " + shown + ": " + strerror(errno));
    return FileHandle();
  }
  FileHandle dir(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) fail(error, "cannot open " + shown + ": " + strerror(errno));
  return dir;
}

// Writes the entries below one directory handle, each relative to it,
// never through a link; the directory of the last entry is kept open, since
// a package lists the files of one directory together.
class Writer {
 public:
  Writer(int top, std::string directory, bool keepModes)
      : top_(top), directory_(std::move(directory)), keepModes_(keepModes) {}

  bool write(const Entry& entry, std::istream& data, uint64_t& consumed, std::string* error) {
    const std::string name = placeOf(entry.name);
    const size_t slash = name.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : name.substr(0, slash);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!enter(parent, error)) return false;
    const int dir = parent.empty() ? top_ : last_.get();
    std::string shown = directory_ + "/" + name;
    // A file in the way is replaced, never written through a link.
    if (unlinkat(dir, base.c_str(), 0) != 0 && errno != ENOENT)
      return fail(error, "cannot replace " + shown + ": " + strerror(errno));
    FileHandle file(openat(dir, base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return fail(error, "cannot create " + shown + ": " + strerror(errno));
    OutputFile out(file.get());
    std::string buffer(kChunk, '\0');
    uint64_t left = entry.size;
    while (left > 0) {
      data.read(buffer.data(), static_cast<std::streamsize>(std::min<uint64_t>(kChunk, left)));
      if (data.gcount() <= 0) break;  // cut: the walk names it
      out.write(buffer.data(), static_cast<size_t>(data.gcount()));
      left -= static_cast<uint64_t>(data.gcount());
      consumed += static_cast<uint64_t>(data.gcount());
    }
    if (!out.flush()) return fail(error, "cannot write " + shown + ": " + strerror(out.error()));
    mode_t mode = entry.mode & 07777;
    if (!keepModes_) mode &= ~kDroppedModeBits;
    if (fchmod(file.get(), mode) != 0)
      return fail(error, "cannot set the mode of " + shown + ": " + strerror(errno));
    if (close(file.release()) != 0) return fail(error, "cannot write " + shown + ": " + strerror(errno));
    return true;
  }

 private:
  // Opens (making what is missing) the directory of parent, relative to the
  // top; the empty parent is the top itself.
  bool enter(const std::string& parent, std::string* error) {
    if (parent.empty() || (last_.valid() && parent == lastPath_)) return true;
    last_ = FileHandle();
    FileHandle dir(dup(top_));
    size_t start = 0;
    for (;;) {
      size_t slash = parent.find('/', start);
      size_t end = slash == std::string::npos ? parent.size() : slash;
      dir = enterDirectory(dir.get(), parent.substr(start, end - start), error,
                           directory_ + "/" + parent.substr(0, end));
      if (!dir.valid()) return false;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    last_ = std::move(dir);
    lastPath_ = parent;
    return true;
  }

  int top_;
  std::string directory_;
  bool keepModes_;
  FileHandle last_;
  std::string lastPath_;
};

// An unnamed file for the private copy of the package, in the output
// directory (which must hold the files anyway).
FileHandle scratchIn(int top, const std::string& directory, std::string* error) {
  FileHandle scratch(openat(top, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!scratch.valid() && !openScratchFile(directory, scratch, error)) return FileHandle();
  return scratch;
}

// Copies the whole of the package file into the scratch file, once.
bool copyAll(int from, int to, const std::string& path, std::string* error) {
  std::string buffer(kChunk, '\0');
  OutputFile out(to);
  for (;;) {
    ssize_t got = read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(error, "cannot read " + path + ": " + strerror(errno));
    if (got == 0) break;
    out.write(buffer.data(), static_cast<size_t>(got));
  }
  if (!out.flush()) return fail(error, std::string("cannot write a scratch file: ") + strerror(out.error()));
  return lseek(to, 0, SEEK_SET) == 0 || fail(error, std::string("cannot read a scratch file: ") + strerror(errno));
}

}  // namespace

bool extractFile(const std::string& path, const std::string& directory, bool keepModes,
                 std::string* error) {
  // The file is read once, into a copy no one else can change: its names
  // are checked, then its files written, from that copy.
  Fd package = openNamedFile(path);
  if (!package) {
    if (errno == EINVAL) return fail(error, path + " is not a regular file");
    return fail(error, "cannot open " + path + ": " + strerror(errno));
  }
  const bool made = mkdir(directory.c_str(), 0755) == 0;
  if (!made && errno != EEXIST) return fail(error, "cannot make " + directory + ": " + strerror(errno));
  FileHandle top(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return fail(error, "cannot open " + directory + ": " + strerror(errno));
  FileHandle scratch = scratchIn(top.get(), directory, error);
  bool copied = scratch.valid() && copyAll(package.get(), scratch.get(), path, error);
  package.close();

  // First every name, so that a package with one bad name writes nothing.
  FileReader copy(scratch.get());
  bool checked = copied && walkPayloads(copy, path, [](const Entry&, std::istream&, uint64_t&) { return true; },
                                        error);
  if (!checked) {
    if (made) rmdir(directory.c_str());
    return false;
  }
  if (lseek(scratch.get(), 0, SEEK_SET) != 0)
    return fail(error, std::string("cannot read a scratch file: ") + strerror(errno));
  FileReader again(scratch.get());
  Writer writer(top.get(), directory, keepModes);
  return walkPayloads(
      again, path,
      [&](const Entry& entry, std::istream& data, uint64_t& consumed) {
        // Directories and links in a payload create nothing, as in the
        // installer.
        return !isRegularEntry(entry) || writer.write(entry, data, consumed, error);
      },
      error);
}

}  // namespace vpk
