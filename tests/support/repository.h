// Repository indexes for tests: entries made from real package files, and
// whole index files signed with the development key.
#pragma once

#include <string>
#include <vector>

#include "package/index.h"
#include "vpk/writer.h"

// The entry vpk index makes for the package file bytes under fileName.
IndexEntry indexEntryOf(const std::string& fileName, const std::string& bytes);

// A signed index of the entries, in the order given.
vpk::Container indexContainerOf(const std::vector<IndexEntry>& entries, uint32_t serial = 7,
                                uint32_t date = 1700000000);
std::string indexFileOf(const std::vector<IndexEntry>& entries, uint32_t serial = 7,
                        uint32_t date = 1700000000);

// One line per entry (file, size, records, members), for whole comparisons.
std::string describeEntries(const std::vector<IndexEntry>& entries);
