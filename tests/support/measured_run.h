// Whether what a test measures of a run (its system calls, its peak memory)
// is the run's own: AddressSanitizer's runtime and an emulator (qemu-user,
// through scripts/emulated) add calls and memory of their own that hide it.
#pragma once

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// scripts/emulated names the architecture it emulates for the programs it runs.
inline bool underEmulator() { return std::getenv("EMULATED_ARCH") != nullptr; }

inline bool measuresTheRun() { return !kSanitized && !underEmulator(); }
