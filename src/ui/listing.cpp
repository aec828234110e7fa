#include "ui/listing.h"

#include <ctime>
#include <iomanip>
#include <iostream>

#include "model/package.h"
#include "model/version.h"
#include "ui/console.h"

namespace {

constexpr int kNameWidth = 16;
constexpr int kVersionWidth = 13;
constexpr int kBuiltWidth = 20;
constexpr int kNoteWidth = 40;
constexpr size_t kRuleWidth = 94;
constexpr size_t kBuiltBufferSize = 128;

}  // namespace

// Build times run to 2106; a 32-bit time_t ends in 2038 (32-bit targets are
// built with _TIME_BITS=64).
static_assert(sizeof(time_t) >= 8, "time_t cannot hold every build time");

std::string builtText(uint32_t buildTime) {
  time_t seconds = static_cast<time_t>(buildTime);
  struct tm parts;
  if (gmtime_r(&seconds, &parts) == nullptr) return {};
  char text[kBuiltBufferSize];
  size_t length = std::strftime(text, sizeof text, "%b/%d/%Y %H:%M:%S", &parts);
  return std::string(text, length);
}

void printListing(const PackageSet& set, std::ostream& out) {
  // Names and notes come from package files: their control bytes are
  // escaped as in every message, so a note cannot drive the terminal.
  // The fields keep the stream's own adjustment: blanks go before the text.
  out << std::setw(kNameWidth) << "Name" << "    " << std::setw(kVersionWidth) << "Version" << " "
      << std::setw(kBuiltWidth) << "Built" << std::setw(kNoteWidth) << "Note" << std::endl;
  out << std::string(kRuleWidth, '-') << '\n';
  for (const auto& package : set.packages) {
    out << std::setw(kNameWidth) << escapeControls(package->name) << " " << std::setw(1)
        << (package->disabled ? "X" : " ") << std::setw(2)
        << (package->bundle.name.empty() ? "  " : "B ") << std::setw(kVersionWidth)
        << versionText(package->version) << " " << std::setw(kBuiltWidth)
        << builtText(package->buildTime) << " " << std::setw(kNoteWidth) << escapeControls(package->note)
        << std::endl;
  }
}

void printListing(const PackageSet& set) { printListing(set, std::cout); }
