// A folder the updater writes in, opened once without following a link.
// Every file in it is made, read, renamed and removed relative to that one
// handle and never through a link, so that a link put in the folder's place
// or in a file's place sends no write elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fd.h"

class Folder {
 public:
  // Opens the folder at path, making it (and its parents) when missing.
  // False with errno set.
  [[nodiscard]] bool open(const std::string& path);
  const std::string& path() const { return path_; }

  // A regular file of the folder (no link), for reading; invalid when none.
  Fd openRead(const std::string& name) const;
  // Opens name for appending: a regular file of the folder's own (one link:
  // no hard link to a file elsewhere), never through a link and never
  // waiting on a FIFO. Made (mode 0644) when missing; when fresh, whatever
  // file stands at name is replaced by a new, empty one. Invalid with errno
  // set otherwise.
  Fd openAppend(const std::string& name, bool fresh) const;
  // The size of the regular file name; false when there is none (a link or
  // anything else counts as none).
  bool regularSize(const std::string& name, uint64_t& size) const;

  enum class Entry {
    None,     // nothing stands at the name
    Own,      // a regular file with one link (no hard link to a file elsewhere)
    Foreign,  // anything else: a link, a hard link, a FIFO, a folder, a device, ...
  };
  // What stands at name, looked at without following a link or opening it;
  // the size of an own file in size.
  Entry entry(const std::string& name, uint64_t& size) const;
  // Whether anything (a link too) stands at name.
  bool exists(const std::string& name) const;
  // The names in the folder, "." and ".." left out.
  std::vector<std::string> names() const;

  [[nodiscard]] bool rename(const std::string& from, const std::string& to) const;
  // Removes the entry name (a link itself, never what it points to).
  [[nodiscard]] bool remove(const std::string& name) const;
  // Removes whatever stands at name, a folder with everything it holds
  // (links themselves, never what they point to). False with errno set.
  [[nodiscard]] bool removeAll(const std::string& name) const;
  // Makes the folder's entries durable (its renames and removals).
  [[nodiscard]] bool sync() const;

  // Replaces name with data durably: written to temporary (a name in the
  // same folder), synced, renamed over name; the caller syncs the folder.
  [[nodiscard]] bool replace(const std::string& name, const std::string& temporary,
                             const std::string& data) const;

 private:
  std::string path_;
  Fd fd_;
};

// Writes all of data to fd; false with errno set.
[[nodiscard]] bool writeAll(int fd, const char* data, size_t size);

// The SHA-256 of what fd holds from its start, and its size.
[[nodiscard]] bool hashFile(int fd, uint8_t digest[32], uint64_t& size);
