/*
 * Checks that getMinCorvidaxVersion reads INSTALLER_PLATFORM_MIN_VERSION as decimal, or as
 * hexadecimal after 0x or 0X, treats a leading zero as decimal, and gives 0 when the variable is
 * unset, empty or unparsable.
 */
#include "platform/utility.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(PlatformValues, MinimumVersionIsDecimalOrHex) {
  struct Case {
    const char* text;  // null: unset
    uint32_t value;
  } cases[] = {
      {nullptr, 0},      {"", 0},           {"103638537", 103638537}, {"0x062E6609", 0x062E6609},
      {"0X10", 16},      {"0100", 100},     {"junk", 0},
  };
  for (const Case& c : cases) {
    if (c.text == nullptr)
      unsetenv("INSTALLER_PLATFORM_MIN_VERSION");
    else
      setenv("INSTALLER_PLATFORM_MIN_VERSION", c.text, 1);
    EXPECT_EQ(getMinCorvidaxVersion(), c.value) << (c.text ? c.text : "unset");
  }
  // The variable is cleared so that later tests do not see the last case's value.
  unsetenv("INSTALLER_PLATFORM_MIN_VERSION");
}
