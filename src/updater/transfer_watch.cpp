#include "updater/transfer_watch.h"

namespace {

// Samples of the bytes that came are taken this far apart at most: a window
// is measured up to this much too long, which errs on the side of the
// server.
constexpr uint64_t kSampleMs = 100;

uint64_t since(uint64_t from, uint64_t now) { return now > from ? now - from : 0; }

}  // namespace

TransferWatch::TransferWatch(uint32_t timeoutSeconds, uint32_t minRate, uint64_t startMs)
    : windowMs_(uint64_t{timeoutSeconds} * 1000),
      minBytes_(uint64_t{minRate} * timeoutSeconds),
      startMs_(startMs),
      lastMs_(startMs) {
  samples_.push_back({startMs, 0});
}

void TransferWatch::received(uint64_t bytes, uint64_t nowMs) {
  if (bytes == 0) return;
  total_ += bytes;
  lastMs_ = nowMs;
}

TransferWatch::Verdict TransferWatch::check(uint64_t nowMs) {
  if (since(lastMs_, nowMs) >= windowMs_) return Verdict::Stalled;
  if (since(samples_.back().ms, nowMs) >= kSampleMs) samples_.push_back({nowMs, total_});
  if (minBytes_ == 0 || since(startMs_, nowMs) < windowMs_) return Verdict::Going;
  const uint64_t windowStart = nowMs - windowMs_;
  while (samples_.size() >= 2 && samples_[1].ms <= windowStart) samples_.pop_front();
  return total_ - samples_.front().total < minBytes_ ? Verdict::TooSlow : Verdict::Going;
}
