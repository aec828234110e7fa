#include "vpk/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include "package/format.h"
#include "package/payload.h"
#include "package/reader.h"
#include "platform/endian.h"
#include "vpk/description.h"
#include "vpk/output.h"

namespace vpk {
namespace {

constexpr size_t kChunk = 65536;

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

struct Entry {
  uint16_t mode = 0;
  std::string name;
  uint32_t size = 0;
};

// Calls visit for every entry of every payload part of the file, with the
// payload stream standing at the entry's data; visit reads the data or
// leaves it (the rest is skipped), and says how many bytes it consumed. False with error when the file cannot be read
// or a payload is cut.
bool walkPayloads(const std::string& path,
                  const std::function<bool(const Entry&, std::istream&, uint64_t&)>& visit,
                  std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return fail(error, "cannot open " + path + ": " + strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(error, path + " is not a regular file");
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return fail(error, "cannot open " + path + ": " + strerror(errno));
  PackageReader reader(in, false);
  if (!reader || (reader.magic() != kPackageMagic && reader.magic() != kUnrecordedMagic))
    return fail(error, path + " is not a package file");
  reader.addWanted(part::Payload);
  for (size_t payload = 1; reader.next() == part::Payload; ++payload) {
    PayloadStream stream(reader.rdbuf());
    std::string where = path + ": payload " + std::to_string(payload) + ", entry ";
    for (uint64_t count = 1;; ++count) {
      uint8_t header[kEntryHeaderSize];
      stream.read(reinterpret_cast<char*>(header), sizeof header);
      if (stream.gcount() == 0) break;
      if (static_cast<size_t>(stream.gcount()) < sizeof header)
        return fail(error, where + std::to_string(count) + ": cut inside its header");
      Entry entry;
      entry.mode = le::load16(header);
      entry.size = le::load32(header + kEntryDataSizeOffset);
      entry.name.assign(le::load16(header + kEntryNameLengthOffset), '\0');
      stream.read(entry.name.data(), static_cast<std::streamsize>(entry.name.size()));
      if (static_cast<size_t>(stream.gcount()) < entry.name.size())
        return fail(error, where + std::to_string(count) + ": cut inside its name");
      uint64_t consumed = 0;
      if (!visit(entry, stream, consumed)) return false;
      if (consumed < entry.size) {
        stream.ignore(static_cast<std::streamsize>(entry.size - consumed));
        consumed += static_cast<uint64_t>(stream.gcount());
      }
      if (consumed < entry.size)
        return fail(error, where + std::to_string(count) + " (" + entry.name + "): cut inside its data");
    }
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

bool writeEntry(int top, const std::string& directory, const Entry& entry, std::istream& data,
                uint64_t& consumed, std::string* error) {
  std::string name = entry.name[0] == '/' ? entry.name.substr(1) : entry.name;
  FileHandle dir(dup(top));
  size_t start = 0;
  for (size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
    dir = enterDirectory(dir.get(), name.substr(start, slash - start), error,
                         directory + "/" + name.substr(0, slash));
    if (!dir.valid()) return false;
  }
  std::string shown = directory + "/" + name;
  std::string base = name.substr(start);
  // A file in the way is replaced, never written through a link.
  if (unlinkat(dir.get(), base.c_str(), 0) != 0 && errno != ENOENT)
    return fail(error, "cannot replace " + shown + ": " + strerror(errno));
  FileHandle file(openat(dir.get(), base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
  if (fchmod(file.get(), entry.mode & 07777) != 0)
    return fail(error, "cannot set the mode of " + shown + ": " + strerror(errno));
  if (close(file.release()) != 0) return fail(error, "cannot write " + shown + ": " + strerror(errno));
  return true;
}

}  // namespace

bool extractFile(const std::string& path, const std::string& directory, std::string* error) {
  // First every name, so that a package with one bad name writes nothing.
  bool checked = walkPayloads(
      path,
      [&](const Entry& entry, std::istream&, uint64_t&) {
        if (!isRegularEntry(entry)) return true;
        std::string why = payloadNameProblem(entry.name);
        if (why.empty()) return true;
        return fail(error, path + ": path in package \"" + entry.name + "\" cannot be used: " + why);
      },
      error);
  if (!checked) return false;

  if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST)
    return fail(error, "cannot make " + directory + ": " + strerror(errno));
  FileHandle top(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return fail(error, "cannot open " + directory + ": " + strerror(errno));
  return walkPayloads(
      path,
      [&](const Entry& entry, std::istream& data, uint64_t& consumed) {
        // Directories and links in a payload create nothing, as in the
        // installer.
        return !isRegularEntry(entry) ||
               writeEntry(top.get(), directory, entry, data, consumed, error);
      },
      error);
}

}  // namespace vpk
