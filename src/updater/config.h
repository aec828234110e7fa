// The updater's settings file (layout::kUpdaterConfig): one "key value" per
// line, "#" starts a comment.
//
//   repository URL      a repository folder (http:// or https://); more
//                       lines are mirrors, tried in their order
//   ca-file PATH        trusted certificates (PEM) instead of the system's
//   timeout SECONDS     to connect, and at most this long without a byte
//                       (1 to 3600; 30 when not given)
//   min-rate BYTES      bytes a second a transfer must average over the
//                       last timeout seconds, once that long has passed
//                       (0 switches it off; 1024 when not given)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct UpdaterConfig {
  std::vector<std::string> repositories;
  std::string caFile;
  uint32_t timeoutSeconds = 30;
  uint32_t minRate = 1024;
};

// Adds the settings of text to config; false with "line N: ..." in error.
[[nodiscard]] bool parseUpdaterConfig(std::string_view text, UpdaterConfig& config, std::string* error);

// A timeout as the settings file and the command line give it.
[[nodiscard]] bool parseTimeout(std::string_view text, uint32_t& seconds);
// A minimum rate in bytes a second, 0 to 4294967295.
[[nodiscard]] bool parseMinRate(std::string_view text, uint32_t& bytes);
