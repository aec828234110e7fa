// The bounds of a commit journal: the operations this installer's commits
// write, and nothing else. A journal is applied by the next run with nothing
// to check it against but itself, so one that names any other operation
// (a file outside the places, the installer's own files, a move of a file it
// never staged, a link it never makes) is taken as damaged, never applied.
#pragma once

#include <string>

#include "stage/manifest.h"

// Why the operation op of target lies outside those bounds, in a few words
// ("target outside /flash and /rw"); null when it lies within them.
//
// What the commits write:
// - targets below flash (its boot partition included) and the read-write
//   partition: installed files (flash, the boot partition, a disabled
//   package's root), database entries and stored images, the boot image and
//   the markers on flash, and the removal of a package file once installed
//   (upload folders on flash, the download folder on /rw). Never in the RAM
//   disk, whose markers, schedules and saved manifest are read or written
//   directly, nor in the fallback staging place; never a place itself nor
//   anything in a place's installer folder (journal and staged files).
//   Names are plain: no empty, "." or ".." component, except the one slash
//   that ends a removal of a database entry's folder;
// - moves from a staged file, a staged folder or a file in one, in the
//   staging folder of the target's place; or from a staged file in the RAM
//   disk's (or fallback place's) staging folder, which the commit moves from
//   directly when it lies on the target's file system (from another one it
//   is copied beside the target first);
// - one link only: a stored image at the boot image, made for the boot image
//   package.
const char* outOfJournalBounds(const std::string& target, const FileOp& op);
