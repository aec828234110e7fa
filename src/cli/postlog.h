// The post-install log: the message lines of install runs, kept on flash in
// a file of its own so that they outlive the run and a restart.
#pragma once

#include <cstddef>

struct Console;

// The log keeps its last 64 KiB of lines; older lines are dropped.
inline constexpr size_t kPostLogKeptBytes = 64u << 10;

// Takes the lines kept from earlier runs into the console's messageLog; the
// file stays as it is until savePostLog replaces it. Neither does anything in
// a dry run.
void loadPostLog(Console& console);
// Writes the run's message lines after the kept ones: the new log is written
// whole to a file of its own, flushed, and renamed over the old one. Does
// nothing when there is nothing to say.
void savePostLog(Console& console);
