// Whether the tests run in a build with AddressSanitizer: its runtime's own
// memory and system calls hide what a run spends.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
