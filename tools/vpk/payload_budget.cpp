/*
 * Counts a payload's entries one at a time against the installer's limits and returns the first
 * reason for refusal, or an empty string. Name bytes of regular files are summed per hardware
 * class, and each machine's total is the classless sum plus the largest class sum.
 */
#include "vpk/payload_budget.h"

#include <algorithm>

#include "package/format.h"

namespace vpk {

std::string PayloadBudget::add(uint16_t mode, uint8_t hardwareClass, size_t nameSize) {
  if (++entries_ > kMaxPayloadEntries)
    return "more than " + std::to_string(kMaxPayloadEntries) + " entries (the installer refuses it)";
  if (nameSize > kMaxEntryNameSize)
    return "a path longer than " + std::to_string(kMaxEntryNameSize) + " bytes (the installer refuses it)";
  // Only regular files are staged, on machines of their class or all.
  if ((mode & kModeTypeMask) != kModeRegular || hardwareClass >= std::size(names_)) return {};
  names_[hardwareClass] += nameSize;
  uint64_t most = *std::max_element(names_ + 1, std::end(names_));
  if (names_[0] + most > kEntryNamesBudget)
    return "paths adding up to more than " + std::to_string(kEntryNamesBudget) +
           " bytes on one machine (the installer refuses it)";
  return {};
}

}  // namespace vpk
