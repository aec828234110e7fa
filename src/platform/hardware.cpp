#include "platform/hardware.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fd.h"
#include "platform/files.h"

namespace platform {

namespace {

std::optional<HardwareStandIn> standIn;

}  // namespace

void setHardwareStandIn(const HardwareStandIn* values) {
  if (values != nullptr)
    standIn = *values;
  else
    standIn.reset();
}

std::optional<uint32_t> processorVersion() {
  if (standIn) return standIn->processorVersion;
#if defined(__powerpc__) || defined(__PPC__)
  uint32_t pvr = 0;
  asm volatile("mfspr %0, 287" : "=r"(pvr));
  return pvr;
#else
  const char* text = std::getenv("INSTALLER_PLATFORM_PVR");
  if (text == nullptr || *text == '\0') return std::nullopt;
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
#endif
}

namespace {

constexpr char kFlashDevice[] = "/dev/flash";
constexpr unsigned long kFlashInfoRequest = 0x2000462B;
constexpr long kClassTwoBit = 0x10;

// The flash device's answer to its information request; -1 when the device
// cannot be opened or the request fails.
long flashInfo() {
  if (standIn) return standIn->flashInfo;
#if !defined(__powerpc__) && !defined(__PPC__)
  if (const char* text = std::getenv("INSTALLER_PLATFORM_FLASH"); text != nullptr && *text != '\0')
    return std::strtol(text, nullptr, 16);
#endif
  // Only the device itself: a FIFO, file or link put in its place is none.
  Fd flash = openFile(kFlashDevice, O_RDONLY, FileAccept::CharacterDevice);
  if (!flash) return -1;
  return ioctl(flash.get(), kFlashInfoRequest, 0);
}

}  // namespace

std::optional<uint32_t> hardwareClass() {
  std::optional<uint32_t> pvr = processorVersion();
  if (!pvr) return std::nullopt;
  uint32_t version = *pvr >> 16;
  uint32_t low = version & 0xFF;
  uint32_t family = *pvr & ~0xFFu;
  if (family == 0x80211000 || family == 0x80212100) {
    // A failed request says nothing about the flash: the smaller class, as
    // for a device that cannot be opened (-1 would test every bit).
    long answer = flashInfo();
    return answer != -1 && (answer & kClassTwoBit) != 0 ? 2 : 4;
  }
  if (low == 0x83 || low == 0x84 || low == 0x85) return 1;
  if (low == 0x20 || low == 0x21) return 2;
  if (version == 0x1302) return 3;
  return std::nullopt;
}

long rawTimes() { return syscall(SYS_times, nullptr); }

uint32_t uptimeTicks() {
  long ticks = rawTimes();
  if (ticks == -1) ticks = -errno;
  return static_cast<uint32_t>(ticks) + 30000u;
}

}  // namespace platform
