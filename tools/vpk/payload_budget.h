// The installer's budgets of a payload (package/format.h), counted as it
// counts them, so that vpk builds, extracts and describes no more than the
// installer would take: every entry counts, and the names of the files a
// machine stages (those for every machine and those of its hardware class)
// add up within the names budget on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vpk {

class PayloadBudget {
 public:
  // Counts one entry: mode, hardware class and name size. The reason the
  // installer would refuse the payload with it, or the empty string.
  std::string add(uint16_t mode, uint8_t hardwareClass, size_t nameSize);

  uint64_t entries() const { return entries_; }

 private:
  uint64_t entries_ = 0;
  // Name bytes of the files staged on machines of no class (0) and of the
  // classes 1 to 4.
  uint64_t names_[5] = {};
};

}  // namespace vpk
