// Console output: messages with their prefixes, the progress line, the
// installation progress bar and the copy spinner. Every text is printed with
// its control characters escaped. The console state belongs
// to the run, which hands it to whatever prints; every message line printed
// is also kept in its messageLog, and quiet mode silences all of it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

class Package;

struct Console {
  bool quiet = false;
  // Where the lines and the progress line go; null: standard output.
  std::ostream* out = nullptr;
  std::string progressLine;
  std::vector<std::string> messageLog;
};

void info(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));
void warning(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));
void error(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The text with every control character (C0, DEL and C1, the latter as
// bytes 0x80-0x9F outside a UTF-8 sequence or as UTF-8 U+0080-U+009F)
// written as "\xHH" per byte; any other text comes back unchanged. Names and
// texts from package files reach the console and the post-install log only
// through it, so they can neither drive the terminal nor forge a line.
std::string escapeControls(std::string_view text);

// Shows text as the progress line; the empty text removes it.
void setProgress(Console& console, const std::string& text);

// The "installing" bar of a package at position of total bytes.
void showInstallProgress(Console& console, const Package& package, uint64_t position,
                         uint64_t total);

// Installation failure for a file that could not be written, chosen by errno.
void reportWriteFailure(Console& console, const Package& package, const std::string& path);
// Installation failure for a package whose payload cannot be read.
void reportBrokenPackage(Console& console, const Package& package);

// Advances the copy spinner at most five steps a second.
void spinnerTick();
