/*
 * Fills RunOptions from argv in one left-to-right pass. "--cleanup" and "-" stop the parse, so any
 * later arguments are ignored. "--commit" and "--cancel" return at once, with the options set only
 * as far as they were read.
 */
#include "cli/options.h"

#include <cstring>
#include <iostream>

ParseOutcome parseArguments(int argc, const char* const* argv, RunOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    bool hasValue = i + 1 < argc;
    auto is = [arg](const char* word) { return std::strcmp(arg, word) == 0; };
    if (is("--cleanup")) {
      options.cleanup = true;
      break;
    } else if (is("--safe")) {
      options.applyNow = false;
    } else if (is("-r") && hasValue) {
      options.root = argv[++i];
    } else if (is("-")) {
      options.fromStdin = true;
      break;
    } else if (is("-q")) {
      options.quiet = true;
    } else if (is("-down")) {
      options.installFlags |= InstallFlag::AllowDowngrade;
    } else if (is("--reinstall")) {
      // The message is printed during parsing, even when a later argument turns out to be unknown.
      std::cout << "\nResuming upgrade...\n" << std::flush;
      options.installFlags |= InstallFlag::Reinstall;
    } else if (is("-b") || is("--force") || is("--noupgrade") || is("-i")) {
      // accepted for compatibility; no effect
    } else if (is("--commit")) {
      return ParseOutcome::Commit;
    } else if (is("--cancel")) {
      return ParseOutcome::Cancel;
    } else if (is("--show")) {
      options.showOnly = true;
    } else {
      std::cout << "usage: installer [-q] [-r <root>] [-]" << std::endl;
      return ParseOutcome::Usage;
    }
  }
  return ParseOutcome::Run;
}
