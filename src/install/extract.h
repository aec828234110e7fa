// Extracting a payload onto flash: every regular file entry of the payload
// part goes to a staged file below flash, its target recorded among the
// package's files.
#pragma once

#include <vector>

#include "stage/manifest.h"
#include "stage/staged_file.h"

struct Console;
class Package;
class PackageReader;

// Stages every regular file of the payload part the reader stands at (entries
// of another hardware class than the machine's are skipped) and records the
// target paths in package.files. The staged files are owner-only until the
// package's signature holds: the modes of its entries are added to modes, to
// be applied then. A payload beyond the budgets of package/format.h (more
// than kMaxPayloadEntries entries, an entry name longer than
// kMaxEntryNameSize, names that add up to more than kEntryNamesBudget, two
// files of one target) makes the package broken. False after
// a reported failure: a broken payload, or a file that could not be written.
// The reader stays at the payload part; what the inflater left unread is read
// through by its next next(), so the digest stays whole.
[[nodiscard]] bool extractPayload(Console& console, Package& package, Manifest& manifest,
                                  PackageReader& reader, PendingModes& modes);
