/*
 * Prints the installer's console output: formatted messages, one redrawable progress line, the
 * package install bar and a spinner. Messages and the progress line share the set's progressLine:
 * a message blanks the progress line, prints its own line, then redraws the progress text. info
 * and error clear the progress line first; warning leaves it in place.
 */
#include "cli/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "db/package.h"
#include "package/reader.h"
#include "platform/hardware.h"
#include "ui/version.h"

namespace {

constexpr size_t kMessageBufferSize = 256;
constexpr int kBarWidth = 76;
const char kBlankLine[] = "\r                                                                               \r";

// vsnprintf cuts text longer than 255 bytes. In quiet mode nothing is printed, and the line is not
// added to messageLog either.
void printMessage(PackageSet& set, const char* prefix, const char* format, va_list args) {
  char text[kMessageBufferSize];
  std::vsnprintf(text, sizeof text, format, args);
  std::string line = std::string(prefix) + text;
  if (set.quiet) return;
  std::ostream& out = std::cout;
  if (!set.progressLine.empty()) out << kBlankLine << std::flush;
  out << line << std::endl;
  if (!set.progressLine.empty()) out << set.progressLine << std::flush;
  set.messageLog.push_back(std::move(line));
}

}  // namespace

void info(PackageSet& set, const char* format, ...) {
  setProgress(set, "");
  va_list args;
  va_start(args, format);
  printMessage(set, "", format, args);
  va_end(args);
}

void warning(PackageSet& set, const char* format, ...) {
  va_list args;
  va_start(args, format);
  printMessage(set, "WARNING: ", format, args);
  va_end(args);
}

void error(PackageSet& set, const char* format, ...) {
  setProgress(set, "");
  va_list args;
  va_start(args, format);
  printMessage(set, "ERROR: ", format, args);
  va_end(args);
}

// The cursor is hidden during the redraw. Spaces pad a shorter new text so that no tail of the old
// one stays on screen. The same text again writes nothing.
void setProgress(PackageSet& set, const std::string& text) {
  if (set.quiet || text == set.progressLine) return;
  std::cout << "\033[?25l\r" << text;
  if (set.progressLine.size() > text.size())
    std::cout << std::string(set.progressLine.size() - text.size(), ' ');
  std::cout << "\r\033[?25h" << std::flush;
  set.progressLine = text;
}

void showInstallProgress(PackageSet& set, const Package& package, uint64_t position,
                         uint64_t total) {
  std::string bar = "installing ";
  if (package.disabled && package.bundle.name.empty()) bar += " (disabled) ";
  bar += packageLabel(package);
  bar += " [";
  // A label wider than the bar, a position past the end or a total of 0 (a
  // length field that wrapped) draws what fits instead of dividing by zero.
  int64_t width = kBarWidth - static_cast<int64_t>(bar.size());
  if (width < 0) width = 0;
  // With the 16-character prefix "installing foo [", width is 60. At position 50 of total 100,
  // filled is 30, so 30 '#' and 30 blanks follow.
  uint64_t filled = total == 0 ? 0 : position * static_cast<uint64_t>(width) / total;
  if (filled > static_cast<uint64_t>(width)) filled = static_cast<uint64_t>(width);
  bar.append(filled, '#');
  bar.append(static_cast<size_t>(width) - filled, ' ');
  bar += "]";
  setProgress(set, bar);
}

void showInstallProgress(PackageSet& set, const Package& package, const PackageReader& reader) {
  showInstallProgress(set, package, reader.position(), reader.totalLength());
}

void reportWriteFailure(PackageSet& set, const Package& package, const std::string& path) {
  // errno is saved first, before packageLabel and error make calls that may change it.
  int code = errno;
  std::string label = packageLabel(package);
  if (code == ENOSPC)
    error(set, "installation of %s failed: disk is too small", label.c_str());
  else if (code == EIO)
    error(set, "installation of %s failed: disk error", label.c_str());
  else
    error(set, "installation of %s failed: could not create %s: %s", label.c_str(), path.c_str(),
          std::strerror(code));
}

void reportBrokenPackage(PackageSet& set, const Package& package) {
  error(set, "installation of %s failed: broken package", packageLabel(package).c_str());
}

uint32_t uptimeTicks() {
  long ticks = platform::rawTimes();
  // A failed read (-1) becomes minus errno, and the unsigned cast wraps that value before the
  // offset is added.
  if (ticks == -1) ticks = -errno;
  return static_cast<uint32_t>(ticks) + 30000u;
}

void spinnerTick() {
  static uint32_t lastTick = 0;
  static unsigned index = 0;
  static const char kSpinner[] = "|/-\\";
  // The first call records the time and draws the first glyph. Later calls back over the previous
  // glyph with a backspace.
  if (lastTick == 0) {
    lastTick = uptimeTicks();
    std::cout << kSpinner[index] << std::flush;
    index = (index + 1) % 4;
    return;
  }
  // A step is taken only after more than 20 ticks. lastTick advances by 20, not to the current
  // time. Unsigned subtraction keeps the comparison right across a counter wrap.
  if (uptimeTicks() - lastTick <= 20) return;
  lastTick += 20;
  std::cout << '\b' << kSpinner[index] << std::flush;
  index = (index + 1) % 4;
}
