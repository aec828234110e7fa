// The repository index reader, as the updater and vpk index --check read an
// index: every entry kept, notes too, checked with the compiled-in trust.
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/target.h"
#include "package/index.h"
#include "package/trust.h"

FUZZ_TARGET(index) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  IndexHeader header;
  std::vector<IndexEntry> entries;
  IndexOptions everything;
  everything.keepNotes = true;
  (void)readIndex(in, size, builtinTrust(), everything, header, entries);
}
