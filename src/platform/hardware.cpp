#include "platform/hardware.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::optional<uint32_t> processorVersion() {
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

long rawTimes() { return syscall(SYS_times, nullptr); }

}  // namespace platform
