#include "platform/utility.h"

#include <cstdlib>

uint32_t getMinCorvidaxVersion() {
  const char* text = std::getenv("INSTALLER_PLATFORM_MIN_VERSION");
  if (text == nullptr || *text == '\0') return 0;
  // Decimal, or hexadecimal after "0x"; a leading zero does not mean octal.
  bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  return static_cast<uint32_t>(std::strtoul(hex ? text + 2 : text, nullptr, hex ? 16 : 10));
}

namespace nv {

const uint8_t* corvidaxMode() {
  static uint8_t record[16];
  const char* text = std::getenv("INSTALLER_PLATFORM_FLAGGED");
  record[1] = (text != nullptr && std::strtoul(text, nullptr, 0) == 1) ? 1 : 0;
  return record;
}

}  // namespace nv
