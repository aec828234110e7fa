// The commit journal: the operations of a commit, written to flash and made
// durable before the first of them is applied, so that a run cut short at any
// point of its commit is finished by the next run.
//
// The file is text framed by lengths, so that any path can be carried:
//   "installer-journal 1\n"
//   one record per operation: letter ("U", "L", "M"), " ", target length,
//     " ", source length, "\n", the target's bytes, the source's bytes, "\n"
//   "end " count " " SHA-256 of every byte before this line (hex) "\n"
// A journal is only ever read whole and checked whole: one that was cut,
// altered or is out of bounds is damaged and none of it is applied.
#pragma once

#include <cstddef>
#include <string>

#include "stage/manifest.h"

// Bounds of a journal that can be read: 20,000 files of a package with long
// paths take about 4 MiB.
inline constexpr size_t kJournalMaxBytes = 32u << 20;
inline constexpr size_t kJournalMaxPath = 4096;

// The journal's bytes for the operations of manifest (Move and MoveStaged
// both written as "M").
std::string encodeJournal(const Manifest& manifest);

// The head every journal starts with.
inline constexpr char kJournalHead[] = "installer-journal 1\n";

// A journal's bytes from its head and records: the trailer with count and
// digest appended.
std::string sealJournal(std::string body, size_t count);

enum class JournalRead { Absent, Valid, Damaged };

// Decodes a journal's bytes into manifest (every move read back as
// MoveStaged). On Damaged, reason says why and manifest is left empty; an
// operation out of bounds (stage/journal_bounds.h) makes it Damaged too,
// with the reason "record N: " and why (N counts from 1).
JournalRead decodeJournal(const std::string& bytes, Manifest& manifest, std::string& reason);

// Reads the journal at path: Absent when there is none, Damaged when it is
// not a regular file or fails the checks.
JournalRead readJournal(const std::string& path, Manifest& manifest, std::string& reason);

// Writes the journal durably: to draft, flushed to storage, renamed to path,
// and the folder flushed. False (errno set) when any step fails; no journal
// is then in place.
[[nodiscard]] bool writeJournal(const Manifest& manifest, const std::string& draft,
                                const std::string& path);

// Removes the journal durably. False (errno set) when it stays.
[[nodiscard]] bool removeJournal(const std::string& path);
