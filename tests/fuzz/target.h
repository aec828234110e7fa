// Fuzz targets: one function of one input per reader of untrusted bytes. Each
// runs with "/" a throw-away root holding /flash, /ram, /rw and /up, which
// are emptied before every input, and the package set emptied too.
//
// A target file defines its body with FUZZ_TARGET(name). Built with
// fuzz_main.cpp it is a libFuzzer program; built into the unit tests, every
// body replays its seed corpus (tests/fuzz/corpus/NAME) and its regression
// inputs (tests/fuzz/regressions/NAME).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

using Body = void (*)(const uint8_t* data, size_t size);

struct Target {
  const char* name;
  Body body;
};

// Every target linked into the program, in registration order.
std::vector<Target>& targets();

struct Registration {
  Registration(const char* name, Body body) { targets().push_back({name, body}); }
};

// Empties /flash, /ram, /rw and /up of the current root (creating them) and
// the package set.
void resetRoot();

// Writes a file of the current root, creating its directories.
void writeFile(const std::string& path, const uint8_t* data, size_t size);

// Cuts an input into length-prefixed pieces: a u16 little-endian length, then
// that many bytes (fewer at the end). Missing pieces are empty.
class Pieces {
 public:
  Pieces(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  std::string next();
  // What is left, whole.
  std::string rest();

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace fuzz

#define FUZZ_TARGET(name)                                                   \
  static void fuzzBody_##name(const uint8_t* data, size_t size);            \
  static const ::fuzz::Registration fuzzRegistration_##name(#name, fuzzBody_##name); \
  static void fuzzBody_##name(const uint8_t* data, size_t size)
