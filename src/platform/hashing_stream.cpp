/*
 * Hashes every byte that passes through. HashingReadBuffer has no get area of its own: underflow
 * only peeks at the source, while uflow and xsgetn consume bytes and hash them. HashingWriter's
 * Buffer has no put area either, so every write reaches overflow or xsputn, which pass it to the
 * target and then hash it.
 */
#include "platform/hashing_stream.h"

HashingReadBuffer::int_type HashingReadBuffer::uflow() {
  // With no get area, every single-character read comes here, which keeps the peek in underflow
  // unhashed.
  int_type c = source_->sbumpc();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    char byte = traits_type::to_char_type(c);
    sha256_.feed(&byte, 1);
  }
  return c;
}

std::streamsize HashingReadBuffer::xsgetn(char_type* buffer, std::streamsize count) {
  std::streamsize got = source_->sgetn(buffer, count);
  if (got > 0) sha256_.feed(buffer, static_cast<size_t>(got));
  return got;
}

void HashingReadBuffer::drain() {
  char block[16384];
  while (xsgetn(block, sizeof block) > 0) {
  }
}

HashingWriter::HashingWriter(std::ostream& target) : std::ostream(nullptr), buffer_(target) {
  rdbuf(&buffer_);
}

HashingWriter::Buffer::int_type HashingWriter::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char byte = traits_type::to_char_type(c);
  // A byte is hashed only after the target has taken it.
  if (!target.write(&byte, 1)) return traits_type::eof();
  sha256.feed(&byte, 1);
  return c;
}

std::streamsize HashingWriter::Buffer::xsputn(const char_type* data, std::streamsize count) {
  if (count <= 0 || !target.write(data, count)) return 0;
  sha256.feed(data, static_cast<size_t>(count));
  return count;
}
