/*
 * Prints everything the installer tells the user: printf-style messages with a level prefix, one
 * redrawable progress line, the installation bar and a spinner. Message and progress texts pass
 * through escapeControls, which uses utf8Sequence to tell valid UTF-8 from stray bytes. A message
 * is drawn by blanking the progress row, writing the message, and then redrawing the progress line
 * under it. info and error clear the progress line before their message, while warning keeps it.
 * The spinner writes straight to standard output and keeps its own static state.
 */
#include "ui/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "model/package.h"
#include "model/version.h"
#include "platform/hardware.h"

namespace {

constexpr size_t kMessageBufferSize = 256;
constexpr int kBarWidth = 76;
// A carriage return, a row of blanks and another carriage return wipe the progress row before a
// message is written over it.
const char kBlankLine[] = "\r                                                                               \r";

// The length of the UTF-8 sequence that starts at text[at], or 0 when none
// does; code receives the code point.
size_t utf8Sequence(std::string_view text, size_t at, uint32_t& code) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  size_t length;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as no sequence.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void appendEscaped(std::string& out, std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
}

void printMessage(Console& console, const char* prefix, const char* format, va_list args) {
  char text[kMessageBufferSize];
  // Formatted output longer than 255 bytes is cut to fit the buffer; the prefix is added
  // afterwards, outside that limit.
  std::vsnprintf(text, sizeof text, format, args);
  std::string line = std::string(prefix) + escapeControls(text);
  // Quiet mode returns before the line is logged, so a quiet message is not kept in messageLog
  // either.
  if (console.quiet) return;
  std::ostream& out = console.out != nullptr ? *console.out : std::cout;
  if (!console.progressLine.empty()) out << kBlankLine << std::flush;
  out << line << std::endl;
  if (!console.progressLine.empty()) out << console.progressLine << std::flush;
  console.messageLog.push_back(std::move(line));
}

}  // namespace

void info(Console& console, const char* format, ...) {
  // Clears the progress line first, so no bar is redrawn under the message. warning skips this
  // step, so the bar reappears under a warning.
  setProgress(console, "");
  va_list args;
  va_start(args, format);
  printMessage(console, "", format, args);
  va_end(args);
}

void warning(Console& console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  printMessage(console, "WARNING: ", format, args);
  va_end(args);
}

void error(Console& console, const char* format, ...) {
  setProgress(console, "");
  va_list args;
  va_start(args, format);
  printMessage(console, "ERROR: ", format, args);
  va_end(args);
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F) {
      appendEscaped(out, text.substr(at, 1));
      ++at;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++at;
      continue;
    }
    uint32_t code = 0;
    // A valid sequence for U+0080–U+009F is escaped byte by byte, so C2 85 becomes "\xc2\x85". A
    // stray byte from 0xA0 up is copied unchanged.
    size_t length = utf8Sequence(text, at, code);
    if (length == 0) {
      // A byte outside any UTF-8 sequence: a C1 control in 8-bit terminals.
      if (c <= 0x9F)
        appendEscaped(out, text.substr(at, 1));
      else
        out += static_cast<char>(c);
      ++at;
    } else {
      if (code >= 0x80 && code <= 0x9F)
        appendEscaped(out, text.substr(at, length));
      else
        out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

void setProgress(Console& console, const std::string& rawText) {
  if (console.quiet) return;
  const std::string text = escapeControls(rawText);
  // The escaped text is compared, so redrawing an unchanged line costs no output.
  if (text == console.progressLine) return;
  std::ostream& out = console.out != nullptr ? *console.out : std::cout;
  // The cursor is hidden while drawing and shown again afterwards. Blanks cover the tail of a
  // longer previous line: 30 characters after 40 get 10 blanks.
  out << "\033[?25l\r" << text;
  if (console.progressLine.size() > text.size())
    out << std::string(console.progressLine.size() - text.size(), ' ');
  out << "\r\033[?25h" << std::flush;
  console.progressLine = text;
}

void showInstallProgress(Console& console, const Package& package, uint64_t position,
                         uint64_t total) {
  if (console.quiet) return;  // drawn for every file: nothing to make when it is never shown
  std::string bar = "installing ";
  if (package.disabled && package.bundle.name.empty()) bar += " (disabled) ";
  bar += packageLabel(package);
  bar += " [";
  // A label wider than the bar, a position past the end or a total of 0 (a
  // length field that wrapped) draws what fits instead of dividing by zero.
  int64_t width = kBarWidth - static_cast<int64_t>(bar.size());
  if (width < 0) width = 0;
  // For example, a 30-character prefix leaves a width of 46, and position 50 of total 100 fills 23
  // cells.
  uint64_t filled = total == 0 ? 0 : position * static_cast<uint64_t>(width) / total;
  if (filled > static_cast<uint64_t>(width)) filled = static_cast<uint64_t>(width);
  bar.append(filled, '#');
  bar.append(static_cast<size_t>(width) - filled, ' ');
  bar += "]";
  setProgress(console, bar);
}

void reportWriteFailure(Console& console, const Package& package, const std::string& path) {
  // errno is read first, because building the label and the message can change it.
  int code = errno;
  std::string label = packageLabel(package);
  if (code == ENOSPC)
    error(console, "installation of %s failed: disk is too small", label.c_str());
  else if (code == EIO)
    error(console, "installation of %s failed: disk error", label.c_str());
  else
    error(console, "installation of %s failed: could not create %s: %s", label.c_str(), path.c_str(),
          std::strerror(code));
}

void reportBrokenPackage(Console& console, const Package& package) {
  error(console, "installation of %s failed: broken package", packageLabel(package).c_str());
}

void spinnerTick() {
  static uint32_t lastTick = 0;
  static unsigned index = 0;
  static const char kSpinner[] = "|/-\\";
  // The first call draws a frame without a backspace; every later call backs up over the previous
  // frame.
  if (lastTick == 0) {
    lastTick = platform::uptimeTicks();
    std::cout << kSpinner[index] << std::flush;
    index = (index + 1) % 4;
    return;
  }
  // Unsigned subtraction still works when the tick count wraps. Adding 20, instead of taking the
  // current tick, keeps frames on a fixed grid, so after a long gap consecutive calls each draw a
  // frame until lastTick catches up.
  if (platform::uptimeTicks() - lastTick <= 20) return;
  lastTick += 20;
  std::cout << '\b' << kSpinner[index] << std::flush;
  index = (index + 1) % 4;
}
