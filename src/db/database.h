// The package database: one directory per installed package, holding small text files (version, deps, provides,
// conflicts, bundle, files, disabled, enabled) beside the stored image.
// Entries are written only through the manifest and read back into records.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "model/package.h"
#include "stage/manifest.h"

struct Console;

// Stages the whole database entry of the package. On a failed write the
// failure is reported and false returned; files staged before it stay in the
// manifest.
[[nodiscard]] bool writeDatabaseEntry(Console& console, const Package& package, Manifest& manifest);

// Stages the state files of the package's database directory as its record
// says: "disabled" (with "user" or "auto") for a disabled package, "enabled"
// for an enabled one the user chose; the others are removed.
void stageStateMarkers(Manifest& manifest, const Package& package);

// Stages one list file: "name min max" lines, with " priority" when asked.
// True when every line was written.
[[nodiscard]] bool writeRecordList(Manifest& manifest, const std::string& path,
                                   const std::vector<DependencyRecord>& list, bool withPriority);

// Fills the record from its database directory (the metadata only while its
// version is 0, the owned files of a record that is no bundle always) and
// from its schedule file. Never fails: a bad or orphaned
// entry is marked for uninstall instead.
void readDatabaseEntry(Package& package);

// Appends the entries of a list file. True when the file was read to its end
// without a malformed line; a missing file is an empty, good list. Entries
// read before a malformed line stay in the list.
[[nodiscard]] bool readRecordList(const std::string& path, std::vector<DependencyRecord>& list,
                                  bool withPriority);
