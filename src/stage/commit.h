// Committing a manifest through the journal on flash, and finishing the
// commit of a run that was cut short.
//
// What a cut leaves at each step of a commit:
//  1. The moves are prepared: a staged file on another file system than its
//     target is copied into the staging folder of the target's place. Cut
//     here: nothing installed has changed; the copies are debris.
//  2. The staged data is flushed (one syncfs per file system). Cut here:
//     the same.
//  3. The journal is written beside the staging folder, flushed, renamed to
//     its name, and its folder flushed. Cut before the rename: no journal,
//     nothing changed. From the rename on, the commit is decided: the next
//     run finishes it.
//  4. The operations are applied: removals and links, then moves, first of
//     the installed files, then of the database entries, stored images and
//     markers that describe them. Cut here: the next run applies the journal
//     again (every operation can be applied twice).
//  5. Everything is flushed, then the journal removed and its folder
//     flushed. Cut here: the next run finds every operation done.
#pragma once

#include <cstddef>
#include <string>

#include "stage/manifest.h"

struct Console;

enum class CommitStatus {
  Done,         // every operation applied and durable
  NotStarted,   // nothing changed; the manifest's staged files are the caller's to discard
  Unfinished,   // an operation failed: the journal stays for the next run to finish
};

// Applies every operation of the manifest as above. A failure is reported on
// the console in one line.
// superseded, when given, is a file the journal takes the place of (the
// saved manifest): it is removed as soon as the journal holds the operations.
CommitStatus commitManifest(Console& console, const Manifest& manifest, bool spinner,
                            const char* superseded = nullptr);

enum class RecoveryStatus {
  Clean,     // there was no journal
  Finished,  // the journal of a cut run has been applied and removed
  Failed,    // the journal is damaged or could not be applied (reported); it stays
};

// Finishes the commit of a cut run when its journal is there.
RecoveryStatus finishJournal(Console& console);
