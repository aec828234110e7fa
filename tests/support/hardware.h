// Test helper: the machine's hardware facts replaced for one scope.
#pragma once

#include "platform/hardware.h"

class ScopedHardware {
 public:
  explicit ScopedHardware(platform::HardwareStandIn values) : values_(values) {
    platform::setHardwareStandIn(&values_);
  }
  ~ScopedHardware() { platform::setHardwareStandIn(nullptr); }
  ScopedHardware(const ScopedHardware&) = delete;
  ScopedHardware& operator=(const ScopedHardware&) = delete;

 private:
  platform::HardwareStandIn values_;
};
