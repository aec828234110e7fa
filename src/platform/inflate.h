// A zlib stream (2-byte header, deflate data, Adler-32 trailer) inflated piece
// by piece: feed it compressed bytes, take inflated bytes out. The build picks
// the inflater: ISA-L where it was found, zlib otherwise. Both end a stream the
// same way: it ends only after its Adler-32 matched; corrupt data, a wrong
// check value and input that runs out first all leave it damaged.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class Inflater {
 public:
  enum class State {
    Running,  // more input or more room for output is needed
    Ended,    // the stream ended and its Adler-32 matched
    Damaged,  // corrupt, wrong check value, or cut (see finish)
  };

  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // The next compressed bytes. They must stay valid, and no more may be fed,
  // until needsInput(). Bytes after the end of the stream are never inflated.
  void feed(const void* data, uint32_t size);
  // Inflates into output (size > 0) and returns the count written. 0 means
  // that the stream is over (state() tells how) or needsInput().
  uint32_t inflate(void* output, uint32_t size);
  // No more input will come: a stream still running is cut, so damaged.
  void finish();

  State state() const { return state_; }
  // Running, with every byte fed taken in, so that feed() may give more.
  // Inflated bytes may still wait: only inflate() returning 0 while Running
  // says that nothing comes without more input.
  bool needsInput() const;

  // The library behind it: "ISA-L" or "zlib".
  static const char* backend();

  struct Backend;

 private:
  std::unique_ptr<Backend> backend_;
  State state_ = State::Running;
  bool sawHeader_ = false;
};

}  // namespace platform
