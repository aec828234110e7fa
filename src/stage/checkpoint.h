// A checkpoint of the manifest: the operations staged before a step that may
// fail. Their temporary files are protected while the step stages its own
// operations (which may replace or drop theirs), so that after a failure the
// operations can be restored whole.
#pragma once

#include <set>
#include <string>

#include "stage/manifest.h"

class ManifestCheckpoint {
 public:
  explicit ManifestCheckpoint(Manifest& manifest);

  // The step succeeded: its operations stay; a protected temporary file that
  // an operation of the step replaced is deleted.
  void keep(Manifest& manifest) const;

  // The step failed: nothing of it stays (its temporary files are deleted)
  // and the operations are back as they were.
  void drop(Manifest& manifest) const;

 private:
  Manifest saved_;
  std::set<std::string> temporaries_;
};
