// The rules an upgrade run on this machine goes by, read as the run reads
// them: the downgrade marker allows downgrades, down to the version it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "resolve/run_decision.h"

// flags, with AllowDowngrade added when the marker exists, and as minimum the
// number the marker holds (0 when it holds none; kNoMinimum without the
// marker). marker, when given, stands for the marker's text.
RunRules upgradeRunRules(uint32_t flags, const std::optional<std::string>& marker = std::nullopt);
