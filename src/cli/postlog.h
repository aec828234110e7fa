// The post-install log: the message lines of install runs, kept on flash in
// /flash/postlog so that they outlive the run and a restart.
#pragma once

class PackageSet;

// Takes the lines kept from earlier runs into the set's messageLog and leaves
// 4096 zero bytes in the file until savePostLog rewrites it.
void loadPostLog(PackageSet& set);
// Writes the run's message lines: the whole file after loadPostLog, else
// appended to it. Does nothing when there is nothing to say.
void savePostLog(PackageSet& set);
