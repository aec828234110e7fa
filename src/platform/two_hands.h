// Work split between the calling thread and one helper thread. Used where a
// run makes thousands of independent system calls (the modes of staged
// files) that the kernel can serve side by side.
#pragma once

// Runs part(context, 0) on a helper thread and part(context, 1) on the
// calling thread, and returns once both have ended. Where no thread can be
// started, both run here, one after the other.
void runInTwo(void (*part)(void* context, unsigned half), void* context);

// The same for a callable taking the half (0 or 1).
template <typename Part>
void runInTwo(Part& part) {
  runInTwo([](void* context, unsigned half) { (*static_cast<Part*>(context))(half); }, &part);
}
