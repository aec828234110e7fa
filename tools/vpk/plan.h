// What an upgrade run of the installer would do on a root, and why: the
// run's own decisions, made on the records of the package files found, then
// the run itself as a dry run for what only unpacking tells. Every file the
// run would write is made in a scratch directory and dropped, and nothing
// below the root changes.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vpk/inspect.h"

namespace vpk {

struct PlanRequest {
  std::string root;
  // Package files to plan with instead of those in the root's upload
  // folders: they count as uploaded to /flash/rw/pckg/.
  std::vector<std::string> files;
  bool verbose = false;  // list every file operation
  // The plan as text, or as one JSON document of the same findings.
  Format format = Format::Text;
  // The installer's options: -down (AllowDowngrade), --reinstall (Reinstall).
  uint32_t installFlags = 0;
  // What the downgrade marker is taken to hold (a decimal version code, or
  // empty for no limit) instead of the root's own marker; none: the root's.
  std::optional<std::string> downgradeMarker;
};

// Exit status of a plan whose root cannot be entered, as installer -r.
constexpr int kPlanRootUnusable = 255;

// Prints to standard output what the run would do and why, and
// returns the status the installer would exit with; kPlanRootUnusable (with
// error) when the root cannot be entered. Runs in a child process that
// changes its root, which needs root rights (or a user namespace).
int planUpgrade(const PlanRequest& request, std::string* error);

}  // namespace vpk
