/*
 * Parses the updater's settings text line by line into an UpdaterConfig, using two number parsers
 * that the command line shares. Each line is trimmed, split at its first blank into a key and a
 * value, and checked. The first bad line stops the parse, and the error names that line's number.
 */
#include "updater/config.h"

namespace {

constexpr uint32_t kMaxTimeout = 3600;

std::string_view trimmed(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

bool parseTimeout(std::string_view text, uint32_t& seconds) {
  // At most four digits keeps the sum at 9999 or less before the 1–3600 check; signs and blanks
  // fail.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  uint32_t value = 0;
  for (char c : text) value = value * 10 + static_cast<uint32_t>(c - '0');
  if (value == 0 || value > kMaxTimeout) return false;
  seconds = value;
  return true;
}

bool parseMinRate(std::string_view text, uint32_t& bytes) {
  // Ten digits fit in 64 bits, so "4294967296" is read whole and then refused by the 32-bit limit.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  uint64_t value = 0;
  for (char c : text) value = value * 10 + static_cast<uint64_t>(c - '0');
  if (value > 0xFFFFFFFFu) return false;
  bytes = static_cast<uint32_t>(value);
  return true;
}

bool parseUpdaterConfig(std::string_view text, UpdaterConfig& config, std::string* error) {
  size_t number = 0;
  while (!text.empty()) {
    // Lines count from 1 and include blank and comment lines, so the error's number matches the
    // file.
    ++number;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = trimmed(line);
    // Only a "#" at the start of a trimmed line makes a comment; a later "#" belongs to the value.
    if (line.empty() || line[0] == '#') continue;
    size_t blank = line.find_first_of(" \t");
    std::string_view key = line.substr(0, blank);
    std::string_view value = blank == std::string_view::npos ? std::string_view() : trimmed(line.substr(blank));
    auto fail = [&](const std::string& why) {
      if (error != nullptr) *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (value.empty()) return fail(std::string(key) + " needs a value");
    if (key == "repository") {
      // Each repository line appends one mirror, in file order. A repeated ca-file, timeout or
      // min-rate keeps the last value. Settings read before a failing line stay in config.
      config.repositories.emplace_back(value);
    } else if (key == "ca-file") {
      config.caFile = value;
    } else if (key == "timeout") {
      if (!parseTimeout(value, config.timeoutSeconds)) return fail("timeout takes 1 to 3600 seconds");
    } else if (key == "min-rate") {
      if (!parseMinRate(value, config.minRate)) return fail("min-rate takes 0 to 4294967295 bytes a second");
    } else {
      return fail("unknown setting " + std::string(key));
    }
  }
  return true;
}
