// Hardware facts of the machine: the processor version register and the
// uptime clock.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// Processor version register (SPR 287) on PowerPC; elsewhere the hex value of
// INSTALLER_PLATFORM_PVR, or nothing when it is unset.
std::optional<uint32_t> processorVersion();

// Hardware class of the machine (1 to 4), from the processor version register
// and, on two processors, the flash device; none when the processor has no
// class. Elsewhere than on PowerPC, the flash device's answer can be given as
// the hex value of INSTALLER_PLATFORM_FLASH.
std::optional<uint32_t> hardwareClass();

// Test seam: values that take the place of the processor version register
// and the flash device's answer on every machine, PowerPC included, while set
// (nullptr: the machine's own again). The values are copied.
struct HardwareStandIn {
  std::optional<uint32_t> processorVersion;
  long flashInfo = -1;  // the flash device's answer; -1: no device or a failed request
};
void setHardwareStandIn(const HardwareStandIn* standIn);

// Raw result of the times() system call (clock ticks since an arbitrary
// point), with the kernel's error convention: values -4095..-1 come back as
// -1 with errno set.
long rawTimes();

// Clock ticks since boot in hundredths of a second, plus 30000.
uint32_t uptimeTicks();

}  // namespace platform
