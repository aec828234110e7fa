#include "platform/inflate.h"

#if INSTALLER_INFLATE_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

namespace platform {

namespace {

enum class Step { More, End, Error };

// The largest window a zlib header may ask for is 32 KiB (CINFO 7); zlib
// refuses a larger one, ISA-L would not.
constexpr unsigned kMaxWindowInfo = 7;

}  // namespace

#if INSTALLER_INFLATE_ISAL

struct Inflater::Backend {
  inflate_state state;

  Backend() {
    isal_inflate_init(&state);
    state.crc_flag = ISAL_ZLIB;  // parse the zlib header, check the Adler-32
  }
  bool ready() const { return true; }
  void feed(const void* data, uint32_t size) {
    state.next_in = static_cast<uint8_t*>(const_cast<void*>(data));
    state.avail_in = size;
  }
  uint32_t pending() const { return state.avail_in; }
  Step run(void* output, uint32_t size, uint32_t& written) {
    state.next_out = static_cast<uint8_t*>(output);
    state.avail_out = size;
    int result = isal_inflate(&state);
    written = size - state.avail_out;
    if (result < 0 || result == ISAL_NEED_DICT) return Step::Error;
    return state.block_state == ISAL_BLOCK_FINISH ? Step::End : Step::More;
  }
};

const char* Inflater::backend() { return "ISA-L"; }

#else

namespace {

// The zlib version the inflater asks for; any 1.x library serves it.
const char kZlibVersion[] = "1.2.3";

}  // namespace

struct Inflater::Backend {
  z_stream stream{};
  bool initialised = false;

  Backend() {
    initialised = inflateInit_(&stream, kZlibVersion, static_cast<int>(sizeof stream)) == Z_OK;
  }
  ~Backend() {
    if (initialised) inflateEnd(&stream);
  }
  bool ready() const { return initialised; }
  void feed(const void* data, uint32_t size) {
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream.avail_in = size;
  }
  uint32_t pending() const { return stream.avail_in; }
  Step run(void* output, uint32_t size, uint32_t& written) {
    stream.next_out = static_cast<Bytef*>(output);
    stream.avail_out = size;
    int result = ::inflate(&stream, Z_NO_FLUSH);
    written = size - stream.avail_out;
    if (result == Z_STREAM_END) return Step::End;
    // Z_BUF_ERROR: no progress was possible, the input is used up.
    if (result == Z_OK || result == Z_BUF_ERROR) return Step::More;
    return Step::Error;  // corrupt data, wrong check value, preset dictionary
  }
};

const char* Inflater::backend() { return "zlib"; }

#endif

Inflater::Inflater() : backend_(std::make_unique<Backend>()) {
  if (!backend_->ready()) state_ = State::Damaged;
}

Inflater::~Inflater() = default;

void Inflater::feed(const void* data, uint32_t size) {
  if (state_ != State::Running || size == 0) return;
  if (!sawHeader_) {
    sawHeader_ = true;
    if ((static_cast<const uint8_t*>(data)[0] >> 4) > kMaxWindowInfo) {
      state_ = State::Damaged;
      return;
    }
  }
  backend_->feed(data, size);
}

uint32_t Inflater::inflate(void* output, uint32_t size) {
  uint32_t got = 0;
  auto* out = static_cast<uint8_t*>(output);
  while (state_ == State::Running && got < size) {
    uint32_t before = backend_->pending();
    uint32_t written = 0;
    Step step = backend_->run(out + got, size - got, written);
    got += written;
    if (step == Step::End) {
      state_ = State::Ended;
    } else if (step == Step::Error) {
      state_ = State::Damaged;
    } else if (written == 0 && backend_->pending() == before) {
      // No progress: the input is used up. With input left this would
      // never end, so it counts as damage.
      if (before != 0) state_ = State::Damaged;
      break;
    }
  }
  return got;
}

void Inflater::finish() {
  if (state_ == State::Running) state_ = State::Damaged;
}

bool Inflater::needsInput() const {
  return state_ == State::Running && backend_->pending() == 0;
}

}  // namespace platform
