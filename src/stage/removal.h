// Staged removals: the removal of a path joins the manifest, taking with it
// the writes pending below a directory that goes; a directory about to be
// written again is reclaimed from a pending removal.
#pragma once

#include <string>

#include "stage/manifest.h"

// Stages the removal of an existing path; for a missing path, drops (and
// cleans up) any pending entry instead.
void stageRemoval(Manifest& manifest, const std::string& path);

// Drops a pending removal of directory d; true when d can hold a directory.
[[nodiscard]] bool reclaimDirectory(Manifest& manifest, const std::string& directory);
