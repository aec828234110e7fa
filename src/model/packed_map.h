// A sorted map from byte strings to byte strings, held compactly. Entries
// live in blocks of about a kilobyte; each entry is stored as the length of
// the prefix its key (and its value) shares with the entry before it in the
// block, then the rest. Sorted paths share long prefixes, so an entry costs a
// few bytes where a tree node and two strings cost a hundred and more: what a
// run remembers per file stays small however many files a package brings.
//
// Adding a key greater than every other (the usual order of a package's
// files) appends to the last block; any other change rewrites one block.
// Every change invalidates the iterators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

class PackedMap {
 public:
  // A map made without values holds keys only (every value is empty).
  explicit PackedMap(bool values = true) : values_(values) {}

  struct Entry {
    std::string key;
    std::string value;
  };

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entry*;
    using reference = const Entry&;

    Iterator() = default;
    const Entry& operator*() const { return entry_; }
    const Entry* operator->() const { return &entry_; }
    Iterator& operator++();
    bool operator==(const Iterator& other) const {
      return block_ == other.block_ && offset_ == other.offset_;
    }

   private:
    friend class PackedMap;
    const PackedMap* map_ = nullptr;
    size_t block_ = 0;   // the number of blocks at the end
    size_t offset_ = 0;  // of the current entry in its block
    size_t next_ = 0;    // of the entry after it
    Entry entry_;
  };

  Iterator begin() const;
  Iterator end() const;
  Iterator find(std::string_view key) const;
  // The first entry whose key is not less than key.
  Iterator lowerBound(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }

  // Sets the value of key, adding it when missing. True when it was added.
  bool put(std::string_view key, std::string_view value);
  // Adds key with value unless key is there. True when it was added.
  bool add(std::string_view key, std::string_view value);
  // True when key was there.
  bool erase(std::string_view key);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();
  // Bytes of entry data held (without the blocks' own overhead).
  size_t dataBytes() const;

 private:
  struct Block {
    std::string data;
    uint32_t count = 0;
  };

  struct Spot;
  // The block that holds key if any holds it (the last one whose first key
  // is not greater), or 0.
  size_t blockFor(std::string_view key) const;
  std::string_view firstKey(size_t block) const;
  void locate(size_t block, std::string_view key, Spot& spot) const;
  // Puts data in place of the block (removed when empty, split when large).
  void replaceBlock(size_t block, std::string data, uint32_t count);
  void append(std::string_view key, std::string_view value);
  void refreshTail();
  enum class Change { Add, Put, Erase };
  bool change(std::string_view key, std::string_view value, Change how);

  bool values_ = true;
  std::vector<Block> blocks_;
  size_t size_ = 0;
  // The last entry of the last block, which appends are encoded against.
  std::string tailKey_;
  std::string tailValue_;
};

// A sorted set of paths held as a PackedMap without values.
class PathSet {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    Iterator() = default;
    explicit Iterator(PackedMap::Iterator at) : at_(std::move(at)) {}
    const std::string& operator*() const { return at_->key; }
    const std::string* operator->() const { return &at_->key; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    PackedMap::Iterator at_;
  };

  PathSet() = default;
  PathSet(std::initializer_list<std::string> paths) {
    for (const std::string& path : paths) insert(path);
  }
  PathSet& operator=(std::initializer_list<std::string> paths) {
    clear();
    for (const std::string& path : paths) insert(path);
    return *this;
  }

  Iterator begin() const { return Iterator(paths_.begin()); }
  Iterator end() const { return Iterator(paths_.end()); }
  // True when path was not there yet.
  bool insert(std::string_view path) { return paths_.add(path, {}); }
  bool contains(std::string_view path) const { return paths_.contains(path); }
  size_t count(std::string_view path) const { return contains(path) ? 1 : 0; }
  size_t size() const { return paths_.size(); }
  bool empty() const { return paths_.empty(); }
  void clear() { paths_.clear(); }

 private:
  PackedMap paths_{false};
};
