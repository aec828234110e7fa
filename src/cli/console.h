// Console output: messages with their prefixes, the progress line, the
// installation progress bar and the copy spinner. Every message line printed
// is also kept in the set's messageLog; quiet mode silences all of it.
#pragma once

#include <cstdint>
#include <string>

class PackageSet;
class Package;
class PackageReader;

void info(PackageSet& set, const char* format, ...) __attribute__((format(printf, 2, 3)));
void warning(PackageSet& set, const char* format, ...) __attribute__((format(printf, 2, 3)));
void error(PackageSet& set, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Shows text as the progress line; the empty text removes it.
void setProgress(PackageSet& set, const std::string& text);

// The "installing" bar of a package at position of total bytes.
void showInstallProgress(PackageSet& set, const Package& package, uint64_t position,
                         uint64_t total);
// The same, from the reader's position in the package file and its length.
void showInstallProgress(PackageSet& set, const Package& package, const PackageReader& reader);

// Installation failure for a file that could not be written, chosen by errno.
void reportWriteFailure(PackageSet& set, const Package& package, const std::string& path);
// Installation failure for a package whose payload cannot be read.
void reportBrokenPackage(PackageSet& set, const Package& package);

// Advances the copy spinner at most five steps a second.
void spinnerTick();

// Clock ticks since boot in hundredths of a second, plus 30000.
uint32_t uptimeTicks();
