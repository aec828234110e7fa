// The platform utility library: minimum base-system version
// and the system's mode record. On a development host the values come from
// the environment (read at each call):
//   INSTALLER_PLATFORM_MIN_VERSION  minimum base-system version code
//                                   (decimal or 0x-hex; unset = 0)
//   INSTALLER_PLATFORM_FLAGGED      1 = byte 1 of the mode record set
#pragma once

#include <cstdint>

uint32_t getMinCorvidaxVersion();

namespace nv {
// The system's mode record; byte 1 nonzero means the router is flagged.
const uint8_t* corvidaxMode();
}  // namespace nv
