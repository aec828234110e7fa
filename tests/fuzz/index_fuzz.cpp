// The repository index reader, as the updater and vpk index --check read an
// index: every entry kept, notes too. The trust is a key of the target's own
// (index_signing.h). The first byte chooses: odd, the rest is signed with
// that key before it is read, so that an index the fuzzer changed passes the
// signature and the reader goes on to hand out its entries; even, the rest is
// read as it is (the paths of a refused signature).
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/index_signing.h"
#include "fuzz/target.h"
#include "package/index.h"

FUZZ_TARGET(index) {
  if (size == 0) return;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) != 0) (void)fuzz::signIndexForFuzzing(bytes);
  std::istringstream in(bytes);
  IndexHeader header;
  std::vector<IndexEntry> entries;
  IndexOptions everything;
  everything.keepNotes = true;
  (void)readIndex(in, bytes.size(), fuzz::indexFuzzTrust(), everything, header, entries);
}
