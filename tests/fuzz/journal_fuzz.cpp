// The commit journal reader and the recovery that applies it. The input's
// first byte is the record count and the rest the records; the harness adds
// the head and the trailer with its digest, so that the record parser is
// reached (a digest cannot be guessed). The raw input is also read as a
// whole journal. A journal read back must encode and decode to the same
// operations, and finishing it must stay within the root's places.
#include <cstdlib>
#include <string>

#include "fuzz/target.h"
#include "model/layout.h"
#include "stage/commit.h"
#include "stage/journal.h"
#include "ui/console.h"

namespace {

void sameOperations(const Manifest& a, const Manifest& b) {
  if (a.size() != b.size()) std::abort();
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
    if (x->first != y->first || x->second.kind != y->second.kind ||
        x->second.source != y->second.source)
      std::abort();
}

}  // namespace

FUZZ_TARGET(journal) {
  Manifest raw;
  std::string reason;
  (void)decodeJournal(std::string(reinterpret_cast<const char*>(data), size), raw, reason);
  if (size == 0) return;

  std::string bytes = sealJournal(
      kJournalHead + std::string(reinterpret_cast<const char*>(data) + 1, size - 1), data[0]);
  Manifest ops;
  if (decodeJournal(bytes, ops, reason) != JournalRead::Valid) return;
  Manifest again;
  if (decodeJournal(encodeJournal(ops), again, reason) != JournalRead::Valid) std::abort();
  sameOperations(ops, again);

  fuzz::writeFile("/flash/.installer/staged/tmpAAAAAA", data, size);
  fuzz::writeFile(layout::kJournal, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Console console;
  console.quiet = true;
  (void)finishJournal(console);
}
