// The findings of the install-plan checks, and the same bits as the flags
// that allow them: a finding among the flags does not refuse a package.
#pragma once

#include <cstdint>

namespace InstallFlag {
constexpr uint32_t AllowUpgrade = 0x01;
constexpr uint32_t AllowDowngrade = 0x02;
constexpr uint32_t AllowUnusable = 0x08;
constexpr uint32_t AllowConflict = 0x10;
constexpr uint32_t Reinstall = 0x20;
}  // namespace InstallFlag
