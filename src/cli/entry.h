// The process entry: board check, options, root, repository load and the
// choice of run mode. Returns the exit status.
#pragma once

int runInstaller(int argc, const char* const* argv);
