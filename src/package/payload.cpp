#include "package/payload.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// Skipped entries are inflated and dropped in steps of this size.
constexpr uint32_t kSkipChunk = 1024;

}  // namespace

// Blocks inflated ahead, handed from the helper to the reader in order.
struct InflateStreambuf::Ahead {
  static constexpr uint32_t kBlocks = 8;
  static constexpr uint32_t kBlockSize = 65536;
  // A helper that found every block full sleeps until this many are free
  // again: one wait and one wake for half the blocks, not for each.
  static constexpr uint32_t kWakeWhenFree = kBlocks / 2;
  // The helper inflates a block at a time: a small stack is plenty.
  static constexpr size_t kStack = 256 * 1024;

  struct Block {
    std::unique_ptr<char[]> data = std::make_unique_for_overwrite<char[]>(kBlockSize);
    uint32_t size = 0;
    uint64_t fed = 0;  // compressed bytes taken once it was full
  };
  Block blocks[kBlocks];

  std::mutex lock;
  std::condition_variable changed;
  uint64_t filled = 0;  // blocks the helper has handed over
  uint64_t taken = 0;   // blocks the reader is done with
  bool over = false;    // the helper has handed over its last block
  bool stop = false;    // the reader wants no more
  bool helperWaits = false;  // for free blocks
  bool readerWaits = false;  // for a full one

  pthread_t thread{};
  bool running = false;  // not joined yet
  bool holding = false;  // the reader reads from block taken % kBlocks
  uint64_t handedOut = 0;
  uint64_t fedForReader = 0;
};

InflateStreambuf::InflateStreambuf(std::streambuf* source)
    : source_(source),
      input_(std::make_unique<char[]>(kInputBlock)),
      output_(std::make_unique<char[]>(kPutBackReserve + kOutputBlock)) {}

InflateStreambuf::~InflateStreambuf() { stopAhead(); }

uint32_t InflateStreambuf::inflateInto(char* out, uint32_t size) {
  uint32_t got;
  while ((got = inflater_.inflate(out, size)) == 0) {
    if (inflater_.state() != platform::Inflater::State::Running) return 0;
    std::streamsize n = source_->sgetn(input_.get(), kInputBlock);
    if (n <= 0) {
      inflater_.finish();  // the part ended before the stream
      return 0;
    }
    fed_ += static_cast<uint64_t>(n);
    inflater_.feed(input_.get(), static_cast<uint32_t>(n));
  }
  produced_ += got;
  return got;
}

uint64_t InflateStreambuf::position() const {
  const uint64_t handed = ahead_ ? ahead_->handedOut : produced_;
  return handed - static_cast<uint64_t>(egptr() - gptr());
}

bool InflateStreambuf::inflateAhead() {
  if (ahead_) return true;
  auto ahead = std::make_unique<Ahead>();
  // What was handed out already stays counted; the get area, if any, is
  // read to its end before the first block.
  ahead->handedOut = produced_;
  ahead->fedForReader = fed_;
  ahead_ = std::move(ahead);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) == 0) {
    pthread_attr_setstacksize(&attributes, Ahead::kStack);
    ahead_->running = pthread_create(&ahead_->thread, &attributes, inflateAheadMain, this) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!ahead_->running) ahead_.reset();
  return ahead_ != nullptr;
}

void* InflateStreambuf::inflateAheadMain(void* self) {
  static_cast<InflateStreambuf*>(self)->fillBlocks();
  return nullptr;
}

void InflateStreambuf::fillBlocks() {
  Ahead& a = *ahead_;
  for (;;) {
    Ahead::Block* block;
    {
      std::unique_lock<std::mutex> hold(a.lock);
      if (!a.stop && a.filled - a.taken == Ahead::kBlocks) {
        a.helperWaits = true;
        a.changed.wait(hold, [&] {
          return a.stop || Ahead::kBlocks - (a.filled - a.taken) >= Ahead::kWakeWhenFree;
        });
        a.helperWaits = false;
      }
      if (a.stop) return;
      block = &a.blocks[a.filled % Ahead::kBlocks];
    }
    // The block is the helper's alone until it is handed over.
    uint32_t size = 0;
    while (size < Ahead::kBlockSize) {
      const uint32_t got = inflateInto(block->data.get() + size, Ahead::kBlockSize - size);
      if (got == 0) break;
      size += got;
    }
    block->size = size;
    block->fed = fed_;
    const bool last = size < Ahead::kBlockSize;
    bool wake;
    {
      std::lock_guard<std::mutex> hold(a.lock);
      if (size != 0) ++a.filled;
      a.over = last;
      wake = a.readerWaits;
    }
    if (wake) a.changed.notify_all();
    if (last) return;
  }
}

bool InflateStreambuf::takeBlock() {
  Ahead& a = *ahead_;
  bool over = false;
  {
    std::unique_lock<std::mutex> hold(a.lock);
    if (a.holding) {
      ++a.taken;
      a.holding = false;
      if (a.helperWaits && Ahead::kBlocks - (a.filled - a.taken) >= Ahead::kWakeWhenFree)
        a.changed.notify_all();
    }
    if (a.running && a.filled == a.taken && !a.over) {
      a.readerWaits = true;
      a.changed.wait(hold, [&] { return a.filled > a.taken || a.over; });
      a.readerWaits = false;
    }
    if (a.filled > a.taken) {
      Ahead::Block& block = a.blocks[a.taken % Ahead::kBlocks];
      a.holding = true;
      a.handedOut += block.size;
      a.fedForReader = block.fed;
      char* start = block.data.get();
      setg(start, start, start + block.size);
      return true;
    }
    over = a.over;
  }
  // The helper is done, or was stopped early: its state is the reader's again.
  stopAhead();
  setg(nullptr, nullptr, nullptr);
  if (over) {
    a.fedForReader = fed_;
    return false;
  }
  // Stopped before the end (every block it made is read): the rest is
  // inflated on this thread.
  ahead_.reset();
  return false;
}

void InflateStreambuf::stopAhead() {
  if (!ahead_ || !ahead_->running) return;
  {
    std::lock_guard<std::mutex> hold(ahead_->lock);
    ahead_->stop = true;
  }
  ahead_->changed.notify_all();
  pthread_join(ahead_->thread, nullptr);
  ahead_->running = false;
}

bool InflateStreambuf::damaged() {
  stopAhead();
  return inflater_.state() == platform::Inflater::State::Damaged;
}

uint64_t InflateStreambuf::sourceTaken() const { return ahead_ ? ahead_->fedForReader : fed_; }

InflateStreambuf::int_type InflateStreambuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (ahead_) {
    if (takeBlock()) return traits_type::to_int_type(*gptr());
    if (ahead_) return traits_type::eof();
  }
  // The last byte handed out stays available for a put-back.
  bool keep = gptr() != nullptr && gptr() > eback();
  char last = keep ? gptr()[-1] : '\0';
  char* start = output_.get() + kPutBackReserve;
  uint32_t got = inflateInto(start, kOutputBlock);
  if (got == 0) return traits_type::eof();
  if (keep) start[-1] = last;
  setg(keep ? start - 1 : start, start, start + got);
  return traits_type::to_int_type(*gptr());
}

std::streamsize InflateStreambuf::xsgetn(char_type* buffer, std::streamsize count) {
  std::streamsize done = 0;
  while (done < count) {
    std::streamsize ready = egptr() - gptr();
    if (ready > 0) {
      std::streamsize n = std::min(ready, count - done);
      std::memcpy(buffer + done, gptr(), static_cast<size_t>(n));
      gbump(static_cast<int>(n));
      done += n;
    } else if (ahead_ || static_cast<uint64_t>(count - done) < kOutputBlock) {
      if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
    } else {
      // Compared unsigned: std::streamsize is 32-bit on 32-bit machines,
      // where UINT32_MAX would turn into -1.
      auto left = static_cast<uint64_t>(count - done);
      auto want = static_cast<uint32_t>(std::min<uint64_t>(left, UINT32_MAX));
      uint32_t got = inflateInto(buffer + done, want);
      if (got == 0) break;
      done += got;
      // The last byte handed out stays available for a put-back.
      char* start = output_.get() + kPutBackReserve;
      start[-1] = buffer[done - 1];
      setg(start - 1, start, start);
    }
  }
  return done;
}

InflateStreambuf::pos_type InflateStreambuf::seekoff(off_type off, std::ios_base::seekdir direction,
                                                     std::ios_base::openmode) {
  const pos_type refused(off_type(-1));
  off_type position = static_cast<off_type>(this->position());
  off_type ahead;
  if (direction == std::ios_base::cur)
    ahead = off;
  else if (direction == std::ios_base::beg)
    ahead = off - position;
  else
    return refused;
  if (ahead < 0) return refused;
  char scratch[kSkipChunk];
  while (ahead > 0) {
    auto step = static_cast<std::streamsize>(std::min<off_type>(ahead, kSkipChunk));
    if (sgetn(scratch, step) < step) return refused;
    ahead -= step;
  }
  return pos_type(static_cast<off_type>(this->position()));
}

InflateStreambuf::pos_type InflateStreambuf::seekpos(pos_type position,
                                                     std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

bool validEntryName(const std::string& name) {
  if (std::any_of(name.begin(), name.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < ' ' || byte == 0x7F;
      }))
    return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}
