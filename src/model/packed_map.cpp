#include "model/packed_map.h"

#include <algorithm>
#include <utility>

namespace {

// A block that grows past kBlockTarget takes no more appends; one that a
// change makes larger than kBlockSplit is cut in two.
constexpr size_t kBlockTarget = 1024;
constexpr size_t kBlockSplit = 2048;

void putNumber(std::string& out, size_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

size_t getNumber(const std::string& in, size_t& pos) {
  size_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[pos++]);
    value |= static_cast<size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

size_t sharedPrefix(std::string_view a, std::string_view b) {
  const size_t limit = std::min(a.size(), b.size());
  size_t n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Appends text, stored against previous.
void encodePart(std::string& out, std::string_view previous, std::string_view text) {
  const size_t shared = sharedPrefix(previous, text);
  putNumber(out, shared);
  putNumber(out, text.size() - shared);
  out.append(text.substr(shared));
}

void encodeEntry(std::string& out, bool values, std::string_view previousKey,
                 std::string_view previousValue, std::string_view key, std::string_view value) {
  encodePart(out, previousKey, key);
  if (values) encodePart(out, previousValue, value);
}

// Replaces text (holding the entry before's) with the part read at pos.
void decodePart(const std::string& in, size_t& pos, std::string& text) {
  const size_t shared = getNumber(in, pos);
  const size_t rest = getNumber(in, pos);
  text.resize(shared);
  text.append(in, pos, rest);
  pos += rest;
}

void decodeEntry(const std::string& in, size_t& pos, bool values, std::string& key,
                 std::string& value) {
  decodePart(in, pos, key);
  if (values) decodePart(in, pos, value);
}

}  // namespace

// Where a key stands in a block: the first entry not less than it.
struct PackedMap::Spot {
  size_t at = 0;     // offset of that entry (the block's size when there is none)
  size_t after = 0;  // offset of the entry after it
  bool found = false;  // its key is the key
  std::string previousKey, previousValue;  // the entry before it; empty for none
  std::string key, value;                  // the entry itself
};

PackedMap::Iterator& PackedMap::Iterator::operator++() {
  const auto& blocks = map_->blocks_;
  offset_ = next_;
  if (offset_ >= blocks[block_].data.size()) {
    ++block_;
    offset_ = 0;
    if (block_ == blocks.size()) return *this;
    // The first entry of a block shares nothing with the one before.
    entry_.key.clear();
    entry_.value.clear();
  }
  size_t pos = offset_;
  decodeEntry(blocks[block_].data, pos, map_->values_, entry_.key, entry_.value);
  next_ = pos;
  return *this;
}

PackedMap::Iterator PackedMap::begin() const {
  if (blocks_.empty()) return end();
  Iterator it;
  it.map_ = this;
  size_t pos = 0;
  decodeEntry(blocks_[0].data, pos, values_, it.entry_.key, it.entry_.value);
  it.next_ = pos;
  return it;
}

PackedMap::Iterator PackedMap::end() const {
  Iterator it;
  it.map_ = this;
  it.block_ = blocks_.size();
  return it;
}

std::string_view PackedMap::firstKey(size_t block) const {
  const std::string& data = blocks_[block].data;
  size_t pos = 0;
  (void)getNumber(data, pos);  // shares nothing
  const size_t size = getNumber(data, pos);
  return std::string_view(data).substr(pos, size);
}

size_t PackedMap::blockFor(std::string_view key) const {
  // The first block whose first key is greater, then the one before it.
  size_t low = 0;
  size_t high = blocks_.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (firstKey(middle) <= key)
      low = middle + 1;
    else
      high = middle;
  }
  return low == 0 ? 0 : low - 1;
}

void PackedMap::locate(size_t block, std::string_view key, Spot& spot) const {
  const std::string& data = blocks_[block].data;
  spot.previousKey.clear();
  spot.previousValue.clear();
  size_t pos = 0;
  while (pos < data.size()) {
    spot.key = spot.previousKey;
    spot.value = spot.previousValue;
    const size_t start = pos;
    decodeEntry(data, pos, values_, spot.key, spot.value);
    if (std::string_view(spot.key) >= key) {
      spot.at = start;
      spot.after = pos;
      spot.found = spot.key == key;
      return;
    }
    std::swap(spot.previousKey, spot.key);
    std::swap(spot.previousValue, spot.value);
  }
  spot.at = spot.after = data.size();
  spot.found = false;
}

PackedMap::Iterator PackedMap::lowerBound(std::string_view key) const {
  if (blocks_.empty() || std::string_view(tailKey_) < key) return end();
  Iterator it;
  it.map_ = this;
  it.block_ = blockFor(key);
  const std::string& data = blocks_[it.block_].data;
  size_t pos = 0;
  while (pos < data.size()) {
    it.offset_ = pos;
    decodeEntry(data, pos, values_, it.entry_.key, it.entry_.value);
    it.next_ = pos;
    if (std::string_view(it.entry_.key) >= key) return it;
  }
  // Every key of the block is less: the answer starts the next block.
  it.next_ = data.size();
  ++it;
  return it;
}

PackedMap::Iterator PackedMap::find(std::string_view key) const {
  Iterator it = lowerBound(key);
  if (it != end() && it->key == key) return it;
  return end();
}

void PackedMap::refreshTail() {
  tailKey_.clear();
  tailValue_.clear();
  if (blocks_.empty()) return;
  const std::string& data = blocks_.back().data;
  size_t pos = 0;
  while (pos < data.size()) {
    decodeEntry(data, pos, values_, tailKey_, tailValue_);
  }
}

void PackedMap::replaceBlock(size_t block, std::string data, uint32_t count) {
  const bool last = block + 1 == blocks_.size();
  if (count == 0) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(block));
  } else if (data.size() <= kBlockSplit || count < 2) {
    data.shrink_to_fit();
    blocks_[block] = Block{std::move(data), count};
  } else {
    // Cut at the first entry past the middle; it is stored whole as the
    // first of the second block.
    std::string key, value;
    size_t pos = 0;
    uint32_t firstCount = 0;
    size_t cut = 0;
    for (;;) {
      cut = pos;
      decodeEntry(data, pos, values_, key, value);
      if ((cut >= data.size() / 2 && firstCount > 0) || firstCount + 1 == count) break;
      ++firstCount;
    }
    std::string second;
    encodeEntry(second, values_, {}, {}, key, value);
    second.append(data, pos, std::string::npos);
    data.resize(cut);
    data.shrink_to_fit();
    second.shrink_to_fit();
    blocks_[block] = Block{std::move(data), firstCount};
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(block) + 1,
                   Block{std::move(second), count - firstCount});
  }
  if (last || block >= blocks_.size()) refreshTail();
}

void PackedMap::append(std::string_view key, std::string_view value) {
  if (blocks_.empty() || blocks_.back().data.size() >= kBlockTarget) {
    if (!blocks_.empty()) blocks_.back().data.shrink_to_fit();
    blocks_.emplace_back();
    blocks_.back().data.reserve(kBlockTarget + 64);
    encodeEntry(blocks_.back().data, values_, {}, {}, key, value);
  } else {
    encodeEntry(blocks_.back().data, values_, tailKey_, tailValue_, key, value);
  }
  ++blocks_.back().count;
  ++size_;
  tailKey_.assign(key);
  tailValue_.assign(value);
}

bool PackedMap::change(std::string_view key, std::string_view value, Change how) {
  if (blocks_.empty() || std::string_view(tailKey_) < key) {
    if (how == Change::Erase) return false;
    append(key, value);
    return true;
  }
  const size_t block = blockFor(key);
  Spot spot;
  locate(block, key, spot);
  if (how == Change::Erase ? !spot.found
                           : spot.found && (how == Change::Add || spot.value == value))
    return false;

  // The block again: the entries before the spot as they are, the spot
  // changed, the entry after it stored against its new predecessor, the
  // rest as they are.
  const std::string& data = blocks_[block].data;
  uint32_t count = blocks_[block].count;
  std::string changed(data, 0, spot.at);
  std::string_view beforeNextKey = spot.previousKey;
  std::string_view beforeNextValue = spot.previousValue;
  size_t rest = spot.at;
  if (how != Change::Erase) {
    encodeEntry(changed, values_, spot.previousKey, spot.previousValue, key, value);
    beforeNextKey = key;
    beforeNextValue = value;
  }
  if (spot.found) {
    // The entry at the spot is replaced or erased: the next one follows.
    rest = spot.after;
    if (rest < data.size()) {
      size_t pos = rest;
      decodeEntry(data, pos, values_, spot.key, spot.value);
      encodeEntry(changed, values_, beforeNextKey, beforeNextValue, spot.key, spot.value);
      rest = pos;
    }
  } else if (spot.at < data.size()) {
    encodeEntry(changed, values_, beforeNextKey, beforeNextValue, spot.key, spot.value);
    rest = spot.after;
  }
  changed.append(data, rest, std::string::npos);
  bool done = how == Change::Erase;
  if (how == Change::Erase) {
    --count;
    --size_;
  } else if (!spot.found) {
    ++count;
    ++size_;
    done = true;
  }
  replaceBlock(block, std::move(changed), count);
  return done;
}

bool PackedMap::put(std::string_view key, std::string_view value) {
  return change(key, value, Change::Put);
}

bool PackedMap::add(std::string_view key, std::string_view value) {
  return change(key, value, Change::Add);
}

bool PackedMap::erase(std::string_view key) { return change(key, {}, Change::Erase); }

void PackedMap::clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  size_ = 0;
  tailKey_.clear();
  tailValue_.clear();
}

size_t PackedMap::dataBytes() const {
  size_t bytes = 0;
  for (const Block& block : blocks_) bytes += block.data.size();
  return bytes;
}
