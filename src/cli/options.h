// Command-line options of the installer and their parser.
#pragma once

#include <cstdint>
#include <string>

#include "resolve/install_flags.h"

struct RunOptions {
  bool cleanup = false;
  bool fromStdin = false;
  bool quiet = false;
  bool showOnly = false;
  uint32_t installFlags = 0;
  bool applyNow = true;
  std::string root;
};

enum class ParseOutcome {
  Run,     // go on with the options
  Usage,   // an unknown argument or a missing value: usage line printed
  Commit,  // "--commit" seen
  Cancel,  // "--cancel" seen
};

// Parses argv[1..] in the fixed option order. "--commit" and "--cancel" end
// the parse the moment they are read.
ParseOutcome parseArguments(int argc, const char* const* argv, RunOptions& options);
