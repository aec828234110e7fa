// The post-install log: the message lines of install runs, kept on flash in
// a file of its own so that they outlive the run and a restart.
#pragma once

struct Console;

// Takes the lines kept from earlier runs into the console's messageLog and
// leaves 4096 zero bytes in the file until savePostLog rewrites it. Neither
// does anything in a dry run.
void loadPostLog(Console& console);
// Writes the run's message lines: the whole file after loadPostLog, else
// appended to it. Does nothing when there is nothing to say.
void savePostLog(Console& console);
