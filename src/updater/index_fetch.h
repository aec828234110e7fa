// Getting the repository index: fetched with a conditional request, checked
// (signature, serial), and kept on flash as the last good index. A refused
// index changes nothing on flash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/index.h"
#include "package/trust.h"
#include "updater/fetch.h"
#include "updater/status.h"

struct Console;

// What is kept beside the index (layout::kKeptIndexValidators), one
// "key value" line each: the repository it came from (without the user name
// and password of its URL: the file is readable by all), the validators of
// the answer it came in, and its serial.
struct KeptState {
  std::string repository;
  std::string etag;
  std::string lastModified;
  bool haveSerial = false;
  uint32_t serial = 0;
};
KeptState parseKeptState(const std::string& text);
std::string keptStateText(const KeptState& state);

// The index the plan is made from: the kept one, now current.
struct CurrentIndex {
  std::string repository;  // the repository folder URL it came from, credentials and all
  IndexHeader header;
  bool unchanged = false;  // the server had nothing new (the kept index is used)
};

// The index of the first repository (mirrors, in order) that gives a good
// one: fetched (only if changed since the kept one came), checked with
// trust, refused when its serial is below the last one accepted, and kept.
// Each failure prints its line; the status is the last failure's when no
// repository gives one.
UpdaterStatus refreshIndex(Console& console, Fetcher& fetcher, const std::vector<std::string>& repositories,
                           const TrustKeys& trust, const FetchSettings& settings, CurrentIndex& current);

// An index larger than this is refused before it is written whole.
constexpr uint64_t kMaxIndexBytes = 64u << 20;
