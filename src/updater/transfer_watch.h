// Telling a server that sends too little: nothing for the timeout (counted
// from the last byte that came, or from the start), or, once the timeout has
// passed since the start, fewer than the minimum rate of bytes a second on
// average over the last timeout seconds. A server that drips a few bytes now
// and then is ended as surely as one that stops. Times are milliseconds of a
// monotonic clock, given by the caller.
#pragma once

#include <cstdint>
#include <deque>

class TransferWatch {
 public:
  enum class Verdict {
    Going,
    Stalled,  // nothing came for the timeout
    TooSlow,  // less than the minimum rate over the timeout
  };

  // minRate 0: no minimum.
  TransferWatch(uint32_t timeoutSeconds, uint32_t minRate, uint64_t startMs);

  // Bytes that came (a response's header or body) at nowMs.
  void received(uint64_t bytes, uint64_t nowMs);
  // How the transfer stands at nowMs; called often (at least once a second).
  Verdict check(uint64_t nowMs);

 private:
  struct Sample {
    uint64_t ms;
    uint64_t total;  // bytes that came up to ms
  };

  uint64_t windowMs_;
  uint64_t minBytes_;  // in a window
  uint64_t startMs_;
  uint64_t lastMs_;    // of the last byte, or the start
  uint64_t total_ = 0;
  // Oldest first, at least kSampleMs apart; the first is the newest at or
  // before the start of the window.
  std::deque<Sample> samples_;
};
