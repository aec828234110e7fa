// The test programs call system code that works on the system's places
// (/flash, /ram, /rw) by their absolute paths, and that chooses where to stage
// by whether /ram exists. A build machine may hold such folders of its own:
// the tests must neither read nor write them, nor behave differently because
// of them.
#pragma once

#include <string>

// When the machine has /flash, /ram or /rw, moves the process into a private
// mount namespace whose root holds every other top-level entry of the
// machine's root, bound in, and none of the three; the working directory
// stays. Returns an empty text when the process sees none of the three now,
// else why it could not leave them.
std::string leaveHostPlaces();
