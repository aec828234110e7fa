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
// Before step 3 the operations are checked against the file system as it
// will stand when they run (stage/clash.h), and a flush that fails stops the
// commit; after it, only the storage can make an operation or the last flush
// fail, and the journal then stays for the next run.
#pragma once

#include <cstddef>
#include <string>

#include "stage/manifest.h"

struct Console;
class PathOwners;

enum class CommitStatus {
  Done,         // every operation applied and durable
  NotStarted,   // nothing changed; the manifest's staged files are the caller's to discard
  Unfinished,   // an operation failed: the journal stays for the next run to finish
};

// Applies every operation of the manifest as above. A failure is reported on
// the console in one line; a clash with the file system names the packages
// of its paths when owners is given.
// superseded, when given, is a file the journal takes the place of (the
// saved manifest): it is removed as soon as the journal holds the operations.
CommitStatus commitManifest(Console& console, const Manifest& manifest, bool spinner,
                            const char* superseded = nullptr, const PathOwners* owners = nullptr);

enum class RecoveryStatus {
  Clean,     // there was no journal
  Finished,  // the journal of a cut run has been applied and removed
  Failed,    // the journal is damaged or could not be applied (reported); it stays
};

// What a run does with a journal it cannot finish (or cannot read): every
// line names the way on.
enum class JournalWaits {
  Stop,    // the run stops with one ERROR line (a run that would change files)
  List,    // one WARNING line, and the run goes on (the listing)
  Cancel,  // one ERROR line that says why a decided commit cannot be cancelled
  Force,   // applies every operation that can be applied, reports the others
           // and removes the journal; a damaged one is removed, none of it
           // applied (--commit, the operator's way on)
};

// Finishes the commit of a cut run when its journal is there.
RecoveryStatus finishJournal(Console& console, JournalWaits mode = JournalWaits::Stop);
