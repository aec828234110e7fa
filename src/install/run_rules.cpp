#include "install/run_rules.h"

#include <sstream>

#include "model/layout.h"
#include "platform/file_stream.h"

RunRules upgradeRunRules(uint32_t flags, const std::optional<std::string>& marker) {
  RunRules rules;
  rules.flags = flags;
  rules.minimum = kNoMinimum;
  // Only a regular file is the marker: a FIFO or a link in its place is none.
  FileReader file;
  std::istringstream given(marker.value_or(""));
  if (!marker && !file.open(layout::kDowngradeMarker)) return rules;
  std::istream& in = marker ? static_cast<std::istream&>(given) : file;
  rules.flags |= InstallFlag::AllowDowngrade;
  if (!(in >> rules.minimum)) rules.minimum = 0;
  return rules;
}
